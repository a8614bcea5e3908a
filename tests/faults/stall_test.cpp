// The private daemon stopped (SIGSTOP) while wtoctl changes the table, and
// let go only once wtoctl has given up on it. Expected: the read that times out
// is not taken for an empty table, so every login stays; the change is not
// made, and wtoctl does not report it done.
#include <chrono>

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

}  // namespace
}  // namespace wto::test
