// The daemon's request path: bytes from a client socket through the
// connection's frame loop (wire::ParseRequest) into the Service and its tree.
//
// Checked: every complete frame up to the first bad one is answered, in
// order, with a well-formed reply; a bad frame gets exactly one -EPROTO or
// -EMSGSIZE reply and the connection is closed; the tree's node count stays
// true. DUMP and RELOAD of absolute names are turned into GET first, so the
// fuzzer never writes or reads files (their name checks still run).
#include "check.hpp"
#include "count_nodes.hpp"
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cfgtree/wire.hpp"
#include "daemon/connection.hpp"
#include "daemon/service.hpp"

namespace {

namespace wire = cfgtree::wire;

// The replies a correct daemon gives to `in`: the count, and the status the
// last one must carry when the stream ends in a bad frame (0 otherwise).
struct Expected {
  std::size_t replies = 0;
  int closing_status = 0;
};

Expected Walk(std::string& in) {
  Expected e;
  std::size_t at = 0;
  for (;;) {
    wire::Request request;
    std::size_t size = 0;
    const std::string_view rest(in.data() + at, in.size() - at);
    switch (wire::ParseRequest(rest, &request, &size)) {
      case wire::Parse::kIncomplete:
        FUZZ_REQUIRE(size == 0 || size > rest.size());
        return e;
      case wire::Parse::kMalformed:
        ++e.replies;
        e.closing_status = -EPROTO;
        return e;
      case wire::Parse::kOversized:
        ++e.replies;
        e.closing_status = -EMSGSIZE;
        return e;
      case wire::Parse::kOk:
        FUZZ_REQUIRE(size <= rest.size() && size == wire::kRequestHeader + request.key.size() + request.value.size());
        if ((request.op == wire::Op::kDump || request.op == wire::Op::kReload) && !request.key.empty() &&
            request.key.front() == '/') {
          in[at + wire::kLengthBytes] = static_cast<char>(wire::Op::kGet);
        }
        ++e.replies;
        at += size;
        break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string in(reinterpret_cast<const char*>(data), size);
  const Expected expected = Walk(in);

  int pair[2];
  FUZZ_REQUIRE(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) == 0);
  cfgtree::UniqueFd peer(pair[1]);
  cfgtree::Service service("config");
  cfgtree::Connection connection{cfgtree::UniqueFd(pair[0]), 1, cfgtree::Peer{}};

  std::size_t sent = 0;
  std::string replies;
  std::size_t answered = 0;
  int last_status = 0;
  bool open = true;
  for (int round = 0; round < 100000 && open; ++round) {
    if (sent < in.size()) {
      const ssize_t n = ::send(peer.Get(), in.data() + sent, in.size() - sent, MSG_NOSIGNAL);
      if (n > 0) sent += static_cast<std::size_t>(n);
      if (sent == in.size()) ::shutdown(peer.Get(), SHUT_WR);
    } else if (in.empty() && round == 0) {
      ::shutdown(peer.Get(), SHUT_WR);
    }
    open = connection.WantsRead() ? connection.OnReadable(service) : connection.OnWritable(service);
    char chunk[65536];
    ssize_t got = 0;
    while ((got = ::recv(peer.Get(), chunk, sizeof chunk, 0)) > 0) {
      replies.append(chunk, static_cast<std::size_t>(got));
      for (;;) {
        wire::Reply reply;
        std::size_t frame = 0;
        const wire::Parse p = wire::ParseReply(replies, &reply, &frame);
        if (p == wire::Parse::kIncomplete) break;
        FUZZ_REQUIRE(p == wire::Parse::kOk);
        FUZZ_REQUIRE(reply.status <= 0);
        last_status = reply.status;
        ++answered;
        replies.erase(0, frame);
      }
    }
    if (!open) break;
    if (sent == in.size() && !connection.WantsRead() && !connection.WantsWrite()) break;
  }
  FUZZ_REQUIRE(replies.empty());
  FUZZ_REQUIRE(answered == expected.replies);
  if (expected.closing_status != 0) FUZZ_REQUIRE(last_status == expected.closing_status);
  FUZZ_REQUIRE(CountNodes(service.tree().Root()) == service.tree().NodeCount());
  return 0;
}
