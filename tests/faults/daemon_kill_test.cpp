// The private daemon killed with SIGKILL between two operations and in the
// middle of a store. Expected: the operation under way returns (no hang, no
// crash); the next operation starts a new daemon, which begins empty, as
// after a reboot; results are those of an empty table.
#include <functional>
#include <set>

#include "cfgtree/wire.hpp"
#include "fault_helpers.hpp"
#include "raw_client.hpp"
#include "tree_fixture.hpp"

namespace wto::test {
namespace {

using wto::sandbox::Stat;

struct AfterKill {
  const char* op;
  std::function<void()> run;                  // runs the operation and asserts its result
  std::vector<std::string> expected_names;    // the stored table afterwards
};

const std::vector<AfterKill>& AfterKillCases() {
  static const std::vector<AfterKill> cases = {
      {"chkTime finds no record", [] { EXPECT_EQ(wto_chkTime("alice", "10.0.0.1"), WTO_NOT_LOGGED_IN); }, {}},
      {"getTime finds no record", [] { EXPECT_EQ(wto_getTime("alice", "10.0.0.1"), -1); }, {}},
      {"delTime has nothing to remove", [] { wto_delTime("alice"); }, {}},
      {"purge has nothing to purge", [] { wto_delTimeoutNode(); }, {}},
      {"reset has nothing to reset", [] { wto_resetTime(); }, {}},
      {"delAllTime succeeds", [] { EXPECT_EQ(wto_delAllTime(), 0); }, {}},
      {"setTime stores the one new login", [] { wto_setTime("bob", "10.0.0.2"); }, {"bob"}},
  };
  return cases;
}

class DaemonKillTest : public TreeTest {};

TEST_F(DaemonKillTest, EveryOperationAfterAKillStartsANewEmptyDaemon) {
  for (const auto& c : AfterKillCases()) {
    SCOPED_TRACE(c.op);
    wto_setTime("alice", "10.0.0.1");
    ASSERT_EQ(StoredNames(), std::vector<std::string>{"alice"});
    const pid_t old = sandbox::DaemonPid(kPrivateSocket);
    ASSERT_GT(old, 0);
    sandbox::Kill(old, SIGKILL);
    c.run();
    const pid_t fresh = sandbox::DaemonPid(kPrivateSocket);
    EXPECT_GT(fresh, 0);
    EXPECT_NE(fresh, old) << "no new daemon was started";
    EXPECT_EQ(::kill(fresh, 0), 0) << "the new daemon is not alive";
    EXPECT_EQ(CountDaemons(), 2) << "the platform's and one private daemon";
    EXPECT_EQ(StoredNames(), c.expected_names);
  }
}

TEST_F(DaemonKillTest, KillInTheMiddleOfAStoreLosesOnlyTheDeadDaemonsTable) {
  // 150 stored logins: a logout of the first then reads the count, the
  // names and the other three leaves of the 149 that move down one place,
  // and writes their four leaves, a delete and the count, so the store is a
  // long run of requests to hit.
  constexpr int kUsers = 150;
  constexpr long kLoad = 1 + kUsers + 3 * (kUsers - 1);
  constexpr long kStore = 2 + 4 * (kUsers - 1);
  bool hit = false;
  for (int attempt = 0; attempt < 5 && !hit; ++attempt) {
    ASSERT_NO_FATAL_FAILURE(StartTrees());
    for (int i = 1; i <= kUsers; ++i) PutItem(i, "user" + std::to_string(i), "10.0.1.1", wto_get_uptime());
    Set("/wto/count", std::to_string(kUsers));
    const pid_t old = sandbox::DaemonPid(kPrivateSocket);
    long polls = 1;
    const long base = Stat(kPrivateSocket, "requests");
    ASSERT_GT(base, 0);

    const pid_t child = ::fork();
    if (child == 0) {
      wto_delTime("user1");
      std::_Exit(0);
    }
    // Kill once the child is well into its store; our own STATS requests
    // are counted by the daemon too.
    long done = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      const long now = Stat(kPrivateSocket, "requests");
      ++polls;
      done = now - base - polls + 1;
      if (now < 0 || done > kLoad + 40) break;
    }
    sandbox::Kill(old, SIGKILL);
    hit = done > kLoad && done < kLoad + kStore - 20;

    EXPECT_EQ(WaitBounded(child, std::chrono::seconds(20)), 0) << "the interrupted delTime hung or crashed";
    // The next operation: a new, empty daemon; only its own login is there.
    wto_setTime("after", "10.0.0.7");
    const pid_t fresh = sandbox::DaemonPid(kPrivateSocket);
    EXPECT_NE(fresh, old);
    EXPECT_EQ(CountDaemons(), 2);
    EXPECT_EQ(wto_chkTime("after", "10.0.0.7"), WTO_ACTIVE);
    EXPECT_EQ(wto_chkTime("user2", "10.0.1.1"), WTO_NOT_LOGGED_IN) << "the dead daemon's table came back";
    EXPECT_EQ(StoredNames(), std::vector<std::string>{"after"});
  }
  EXPECT_TRUE(hit) << "the kill never landed inside the store";
}

}  // namespace
}  // namespace wto::test
