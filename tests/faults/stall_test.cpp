// The private daemon stopped (SIGSTOP) for longer than the client's 5 s
// timeout while wtoctl changes the table. Expected: the read that times out
// is not taken for an empty table, so every login stays; the change is not
// made, and wtoctl does not report it done.
#include <thread>

#include "fault_helpers.hpp"
#include "test_helpers.hpp"
#include "tree_fixture.hpp"

namespace wto::test {
namespace {

using StallTest = TreeTest;

// Runs `command` while the private daemon is stopped for 6 s; its exit code.
int WhileStopped(const std::string& command) {
  const pid_t daemon = sandbox::DaemonPid(kPrivateSocket);
  EXPECT_GT(daemon, 0);
  EXPECT_EQ(::kill(daemon, SIGSTOP), 0);
  std::thread resume([daemon] {
    std::this_thread::sleep_for(std::chrono::seconds(6));
    ::kill(daemon, SIGCONT);
  });
  int status = 0;
  sandbox::Run(command + " >/dev/null 2>&1", &status);
  resume.join();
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
