// A socket bound by another user (uid 65534) at a path the client is given,
// as in a shared, world-writable socket folder. Expected: the client sends
// it no request, the call fails with -EPERM and the last error says why.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "cfgtree/unique_fd.hpp"
#include "fault_helpers.hpp"
#include "tree_fixture.hpp"

namespace wto::test {
namespace {

using cfgtree::UniqueFd;

constexpr uid_t kOther = 65534;
constexpr const char* kShared = "/run/shared";
constexpr const char* kImpostor = "/run/shared/cfgtree_sock";

// In a child running as kOther: listens at kImpostor, says so on `ready`,
// takes `connections` connections in turn and exits with the number of
// bytes it was sent on them (at most 100) once the client hung up on each.
[[noreturn]] void Impostor(int ready, int connections) {
  if (::setgid(kOther) != 0 || ::setuid(kOther) != 0) std::_Exit(201);
  const UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, kImpostor, sizeof addr.sun_path - 1);
  if (!listener || ::bind(listener.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener.Get(), 4) != 0) {
    std::_Exit(202);
  }
  if (::write(ready, "r", 1) != 1) std::_Exit(203);
  std::size_t got = 0;
  for (int i = 0; i < connections; ++i) {
    const UniqueFd peer(::accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!peer) std::_Exit(204);
    char buf[4096];
    for (;;) {
      pollfd p{peer.Get(), POLLIN, 0};
      if (::poll(&p, 1, 20000) != 1) std::_Exit(205);
      const ssize_t n = ::read(peer.Get(), buf, sizeof buf);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
  }
  std::_Exit(static_cast<int>(got < 100 ? got : 100));
}

class ImpostorDaemonTest : public TreeTest {};

TEST_F(ImpostorDaemonTest, TheClientSendsNothingToADaemonOfAnotherUser) {
  ASSERT_EQ(::mkdir(kShared, 01777), 0);
  ASSERT_EQ(::chmod(kShared, 01777), 0);
  int ready[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    Impostor(ready[1], 2);
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the impostor did not listen";
  ::close(ready[0]);

  char buf[64] = "untouched";
  EXPECT_EQ(cfgtreec_get_wb(kImpostor, 0, "/wto/count", buf, sizeof buf), -EPERM);
  EXPECT_STREQ(buf, "untouched");
  const std::string why = cfgtreec_last_error();
  EXPECT_NE(why.find(kImpostor), std::string::npos) << why;
  EXPECT_NE(why.find("uid"), std::string::npos) << why;
  EXPECT_EQ(cfgtreec_set(kImpostor, 0, "/wto/count", "1"), -EPERM);
  EXPECT_EQ(WaitBounded(child, std::chrono::seconds(30)), 0) << "the impostor was sent a request";
  // The daemons of root still serve.
  EXPECT_EQ(cfgtreec_set(kPrivateSocket, 0, "/x", "1"), 0);
}

}  // namespace
}  // namespace wto::test
