// The threads of one process while the table lock is busy: each waits by
// the same bound as the thread that waits in the kernel for the holder.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "cfgtree/unique_fd.hpp"
#include "fault_helpers.hpp"
#include "tree_fixture.hpp"

namespace wto::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kThreads = 8;
// Longer than the daemon start's own timeout (3 s), shorter than the
// bound for a holder that never lets go (5 s).
constexpr auto kHeld = std::chrono::seconds(4);

using ThreadWaitTest = TreeTest;

// Holds the table lock as another process would: an open file
// description's lock conflicts with the record locks of this process too.
cfgtree::UniqueFd HoldLock() {
  cfgtree::UniqueFd fd(::open(kLockFile, O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  flock whole{};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  EXPECT_EQ(::fcntl(fd.Get(), F_OFD_SETLK, &whole), 0) << "the lock is not free";
  return fd;
}

TEST_F(ThreadWaitTest, EveryThreadWaitsOutAHolderWithinTheBound) {
  for (int i = 0; i < kThreads; ++i) wto_setTime(("user" + std::to_string(i)).c_str(), "10.0.0.1");
  cfgtree::UniqueFd holder = HoldLock();
  const auto held_at = Clock::now();

  struct Call {
    Clock::time_point start;
    Clock::time_point end;
    int code = 0;
  };
  std::vector<Call> calls(kThreads);
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&calls, i] {
      calls[i].start = Clock::now();
      calls[i].code = wto_chkTime(("user" + std::to_string(i)).c_str(), "10.0.0.1");
      calls[i].end = Clock::now();
    });
  }
  std::this_thread::sleep_until(held_at + kHeld);  // how long the holder keeps it: the case itself
  const auto released_at = Clock::now();
  holder.Reset();
  for (auto& thread : threads) thread.join();

  const auto ms = [&](Clock::time_point t) {
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(t - held_at).count()) + " ms";
  };
  for (int i = 0; i < kThreads; ++i) {
    SCOPED_TRACE("thread " + std::to_string(i) + ": from " + ms(calls[i].start) + " to " + ms(calls[i].end) +
                 ", the lock let go at " + ms(released_at));
    EXPECT_TRUE(calls[i].start < released_at) << "the thread began after the holder let go: nothing was tried";
    EXPECT_EQ(calls[i].code, WTO_ACTIVE);
    EXPECT_TRUE(calls[i].end >= released_at) << "answered while the holder still held the lock";
  }
}

}  // namespace
}  // namespace wto::test
