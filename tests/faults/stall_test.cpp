// The private daemon stopped (SIGSTOP) while wtoctl changes the table, and
// let go only once wtoctl has given up on it. Expected: the read that times out
// is not taken for an empty table, so every login stays; the change is not
// made, and wtoctl does not report it done.
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "cfgtree/unique_fd.hpp"

#include "fault_helpers.hpp"
#include "test_helpers.hpp"
#include "tree_fixture.hpp"

namespace wto::test {
namespace {

using StallTest = TreeTest;

// The client's timeout for an unanswered request.
constexpr auto kClientTimeout = std::chrono::seconds(5);

// Runs `command` while the private daemon is stopped, resuming it once the
// command ended; its exit code. The command must have waited for the
// client's timeout: an earlier end would not be the stall's doing.
int WhileStopped(const std::string& command) {
  const pid_t daemon = sandbox::DaemonPid(kPrivateSocket);
  EXPECT_GT(daemon, 0);
  EXPECT_EQ(::kill(daemon, SIGSTOP), 0);
  const auto start = std::chrono::steady_clock::now();
  int status = 0;
  sandbox::Run(command + " >/dev/null 2>&1", &status);
  EXPECT_GE(std::chrono::steady_clock::now() - start, kClientTimeout) << command << " did not wait for the daemon";
  ::kill(daemon, SIGCONT);
  return sandbox::ExitCode(status);
}

TEST_F(StallTest, ChangesDuringAStoppedDaemonKeepEveryLoginAndReportFailure) {
  const std::vector<std::string> users = {"alice", "bob", "dave", "erin"};
  for (const std::string& user : users) wto_setTime(user.c_str(), "10.0.0.1");
  const std::string before = Dump();

  EXPECT_EQ(WhileStopped("wtoctl login carol 10.0.0.3"), 3) << "the login was reported done";
  EXPECT_EQ(StoredNames(), users) << "a timed-out read was taken for an empty table";
  EXPECT_EQ(Dump(), before);

  EXPECT_EQ(WhileStopped("wtoctl logout alice"), 3) << "the logout was reported done";
  EXPECT_EQ(StoredNames(), users);
  EXPECT_GE(wto_getTime("alice", "10.0.0.1"), 0) << "alice's record is gone";

  // And once the daemon answers again, both work and say so.
  int status = 0;
  sandbox::Run("wtoctl login carol 10.0.0.3 >/dev/null && wtoctl logout alice", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(StoredNames(), (std::vector<std::string>{"bob", "dave", "erin", "carol"}));
}

// Connections that nobody accepts, made until the stopped daemon's queue
// is full (a connect that would block).
std::vector<cfgtree::UniqueFd> FillQueue() {
  rlimit limit{};
  EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  limit.rlim_cur = limit.rlim_max;
  EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, kPrivateSocket, sizeof addr.sun_path - 1);
  std::vector<cfgtree::UniqueFd> queued;
  for (;;) {
    cfgtree::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) {
      ADD_FAILURE() << "no descriptor left before the queue was full: " << std::strerror(errno);
      break;
    }
    if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
      EXPECT_EQ(errno, EAGAIN) << std::strerror(errno);
      break;
    }
    queued.push_back(std::move(fd));
  }
  return queued;
}

// A process's first operation against a stopped daemon whose queue is full
// returns within the call's bound, not when the daemon goes on.
TEST_F(StallTest, AStoppedDaemonWithAFullQueueHoldsAFirstCallOnlyWithinItsBound) {
  wto_setTime("alice", "10.0.0.1");
  const pid_t daemon = sandbox::DaemonPid(kPrivateSocket);
  ASSERT_GT(daemon, 0);
  ASSERT_EQ(::kill(daemon, SIGSTOP), 0);
  const std::vector<cfgtree::UniqueFd> queued = FillQueue();
  const auto start = std::chrono::steady_clock::now();
  const pid_t caller = ::fork();
  if (caller == 0) {
    // A forked child has no probe of its own yet: it connects anew.
    (void)wto_chkTime("alice", "10.0.0.1");
    std::_Exit(0);
  }
  const int status = WaitBounded(caller, std::chrono::seconds(40));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ::kill(daemon, SIGCONT);
  EXPECT_EQ(status, 0) << "the call did not return while the daemon was stopped";
  // The call's own bound is 20 s; a busy machine may add a few.
  EXPECT_LT(elapsed, std::chrono::seconds(25));
}

}  // namespace
}  // namespace wto::test
