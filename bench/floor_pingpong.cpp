// The floor: a raw Unix-stream ping-pong between two processes, with the
// frame sizes of a tree GET ("/wto/item:1/wto_time") and its reply; and the
// same with both sides busy-polling (non-blocking reads in a loop), the most
// a busy-poll before blocking could win on this machine.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "cfgtree/unique_fd.hpp"
#include "cfgtree/wire.hpp"
#include "support/daemons.hpp"

namespace {

namespace wire = cfgtree::wire;

// Collects exactly `size` bytes, since a stream socket may deliver a frame in pieces. MSG_DONTWAIT
// applies to the single call, so spinning leaves the descriptor itself blocking and WriteAll
// behaves alike in both modes.
bool ReadExactly(int fd, char* data, std::size_t size, bool spin) {
  while (size > 0) {
    const ssize_t n = ::recv(fd, data, size, spin ? MSG_DONTWAIT : 0);
    if (n < 0 && spin && errno == EAGAIN) continue;
    // Zero means the peer has closed, which is how the echo process learns that it should stop.
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool WriteAll(int fd, const std::string& bytes) {
  return ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

void PingPong(benchmark::State& state, bool spin) {
  std::string request;
  wire::AppendRequest(request, wire::Op::kGet, "/wto/item:1/wto_time");
  std::string reply;
  wire::AppendReply(reply, 0, "1234567890");

  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    state.SkipWithError("socketpair");
    return;
  }
  cfgtree::UniqueFd mine(pair[0]);
  cfgtree::UniqueFd theirs(pair[1]);
  const pid_t echo = ::fork();
  if (echo == 0) {
    // The child must drop its copy of the parent's end, or it would hold the connection open
    // itself and never see the end of the stream.
    mine.Reset();
    std::string in(request.size(), '\0');
    while (ReadExactly(theirs.Get(), in.data(), in.size(), spin) && WriteAll(theirs.Get(), reply)) {
    }
    // Leaves without running the exit handlers or flushing the stdio buffers inherited from the
    // parent.
    std::_Exit(0);
  }
  // With the parent's copy closed, the death of the child breaks the exchange instead of leaving
  // the parent waiting for a reply.
  theirs.Reset();
  std::string in(reply.size(), '\0');
  const std::int64_t cpu_before = bench::ProcessCpuNs(echo);
  for (auto _ : state) {
    if (!WriteAll(mine.Get(), request) || !ReadExactly(mine.Get(), in.data(), in.size(), spin)) {
      state.SkipWithError("ping-pong broke");
      break;
    }
  }
  // Taken while the child still exists, before the close below lets it exit and waitpid reaps it.
  const std::int64_t cpu_after = bench::ProcessCpuNs(echo);
  // Closing this end finishes the child's loop; waiting first would block for ever.
  mine.Reset();
  ::waitpid(echo, nullptr, 0);
  using benchmark::Counter;
  state.counters["round_trips"] = Counter(static_cast<double>(state.iterations()), Counter::kAvgIterations);
  // Nanoseconds become microseconds, then kAvgIterations divides by the iterations: 2,000,000 ns
  // over 500 round trips shows as 4.
  state.counters["daemon_cpu_us"] = Counter(static_cast<double>(cpu_after - cpu_before) / 1e3, Counter::kAvgIterations);
  state.SetLabel(std::to_string(request.size()) + " B request, " + std::to_string(reply.size()) + " B reply");
}

void BM_floor_pingpong(benchmark::State& state) { PingPong(state, false); }
BENCHMARK(BM_floor_pingpong)->UseRealTime();

void BM_floor_pingpong_busy_poll(benchmark::State& state) { PingPong(state, true); }
BENCHMARK(BM_floor_pingpong_busy_poll)->UseRealTime();

}  // namespace
