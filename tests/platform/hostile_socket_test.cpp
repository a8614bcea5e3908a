// The daemon's socket path in other hands: removed, replaced, taken over by
// another daemon; callers, the library among them, find their way back.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "cfgtreec.h"
#include "wto.h"

#include "hostile_support.hpp"

namespace wto::test::platform {

using namespace ::cfgtree;  // the daemon's internals under test

namespace {

struct PathChange {
  const char* what;
  std::function<void()> change;
  bool other_daemon;  // another daemon takes the path over: this one leaves
};

class HostileSocketPath : public Hostile, public ::testing::WithParamInterface<PathChange> {};

TEST_P(HostileSocketPath, PutBackWithTheTreeOrLeftToAnotherDaemon) {
  const PathChange& p = GetParam();
  // A library client with its connection cached from before.
  char buf[8] = {};
  ASSERT_EQ(cfgtreec_get_wb(kSock.c_str(), 0, "/kept", buf, sizeof buf), 0);
  pid_t other = -1;
  if (p.other_daemon) {
    // Held still, so that the other daemon surely comes first.
    ASSERT_EQ(::kill(pid_, SIGSTOP), 0);
    p.change();
    other = sandbox::StartDaemon("cfg", kSock);
    ASSERT_EQ(Ask(kSock, wire::Op::kSet, "/kept", "yes").status, 0);
    ASSERT_EQ(::kill(pid_, SIGCONT), 0);
  } else {
    p.change();
  }
  // Within two seconds: the daemon looks twice a second.
  bool done = false;
  const auto deadline = Clock::now() + milliseconds(2000);
  while (!done && Clock::now() < deadline) {
    done = p.other_daemon ? ::waitpid(pid_, nullptr, WNOHANG) == pid_ : FreshGet().value == "yes";
    if (!done) std::this_thread::sleep_for(milliseconds(10));
  }
  EXPECT_TRUE(done) << (p.other_daemon ? "the displaced daemon did not leave" : "the socket was not put back");
  EXPECT_EQ(sandbox::DaemonPid(kSock), p.other_daemon ? other : pid_);
  struct stat st {};
  ASSERT_EQ(::lstat(kSock.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  ExpectFreshClientServed(kSock);
  // The library reaches the daemon that serves the path.
  std::memset(buf, 0, sizeof buf);
  EXPECT_EQ(cfgtreec_get_wb(kSock.c_str(), 0, "/kept", buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "yes");
  EXPECT_EQ(cfgtreec_set(kSock.c_str(), 0, "/after", "1"), 0);
  EXPECT_EQ(FreshGet().value, "yes");
}

void BindDeadSocket(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, HostileSocketPath,
    ::testing::Values(
        PathChange{"removed", [] { std::filesystem::remove(kSock); }, false},
        PathChange{"replaced by a file",
                   [] {
                     std::filesystem::remove(kSock);
                     WriteFile(kSock, "not a socket");
                   },
                   false},
        PathChange{"replaced by a directory",
                   [] {
                     std::filesystem::remove(kSock);
                     std::filesystem::create_directory(kSock);
                   },
                   false},
        PathChange{"replaced by another socket",
                   [] {
                     std::filesystem::remove(kSock);
                     BindDeadSocket(kSock);
                   },
                   false},
        PathChange{"removed with its pid file",
                   [] {
                     std::filesystem::remove(kSock);
                     std::filesystem::remove(kSock + ".pid");
                   },
                   false},
        PathChange{"taken over by another daemon",
                   [] {
                     std::filesystem::remove(kSock);
                     std::filesystem::remove(kSock + ".pid");
                   },
                   true}),
    TestName<PathChange>);

// A library process that comes after the socket was removed finds the
// daemon it put back, with the login table, and starts no other.
TEST(HostileSocketPathLibrary, ALaterCallerFindsTheTableOfTheSameDaemon) {
  sandbox::Reset();
  const std::string socket = WTO_XML_SOCKET;
  wto_setTime("alice", "10.0.0.1");
  const pid_t daemon = sandbox::DaemonPid(socket);
  ASSERT_GT(daemon, 0);
  ASSERT_TRUE(std::filesystem::remove(socket));
  const pid_t later = ::fork();
  ASSERT_GE(later, 0);
  if (later == 0) std::_Exit(wto_getTime("alice", "10.0.0.1") >= 0 ? 0 : 1);
  int status = -1;
  ASSERT_EQ(::waitpid(later, &status, 0), later);
  EXPECT_EQ(sandbox::ExitCode(status), 0) << "the later caller lost the table";
  EXPECT_EQ(sandbox::DaemonPid(socket), daemon);
  for (int i = 0; i < 100 && sandbox::CountProcesses("cfgtree") > 1; ++i) std::this_thread::sleep_for(milliseconds(10));
  EXPECT_EQ(sandbox::CountProcesses("cfgtree"), 1);
}

}  // namespace
}  // namespace wto::test::platform
