// The stand-in client's own pin, for its tools (the library does not use
// it): a program of its own, so that the suites of the library alone load
// against a client that offers only the six calls.
#include "fault_daemon.hpp"

namespace wto::test {
namespace {

// A pinned socket whose daemon was replaced. Expected: -ESTALE and a
// reason, nothing sent, until the pin ends; the pin tells the daemon's pid.
using StandInPinTest = FaultyDaemonTest;

TEST_F(StandInPinTest, APinnedSocketNeverReachesAnotherDaemon) {
  long long pid = 0;
  unsigned long long start = 0;
  ASSERT_EQ(cfgtreec_pin(kPrivateSocket, &pid, &start), 0);
  const pid_t old = sandbox::DaemonPid(kPrivateSocket);
  EXPECT_EQ(pid, old);
  EXPECT_GT(start, 0U);
  EXPECT_EQ(cfgtreec_set(kPrivateSocket, 0, "/pinned", "old"), 0) << "the pinned daemon itself is served";
  sandbox::Kill(old, SIGKILL);
  ASSERT_TRUE(sandbox::WaitGone(old, std::chrono::seconds(20)));
  // A daemon started by another process.
  const pid_t starter = ::fork();
  ASSERT_GE(starter, 0);
  if (starter == 0) std::_Exit(init_xml_daemon() == 0 ? 0 : 1);
  ASSERT_EQ(WaitBounded(starter, std::chrono::seconds(30)), 0);
  const pid_t fresh = sandbox::DaemonPid(kPrivateSocket);
  ASSERT_NE(fresh, old);

  EXPECT_EQ(cfgtreec_set(kPrivateSocket, 0, "/pinned", "new"), -ESTALE);
  EXPECT_NE(std::string(cfgtreec_last_error()).find("not the one"), std::string::npos) << cfgtreec_last_error();
  cfgtreec_unpin(kPrivateSocket);
  EXPECT_FALSE(Get("/pinned").has_value()) << "the refused set reached the new daemon";
  EXPECT_EQ(cfgtreec_pin(kPrivateSocket, &pid, &start), 0);
  EXPECT_EQ(pid, fresh);
  cfgtreec_unpin(kPrivateSocket);
}

}  // namespace
}  // namespace wto::test
