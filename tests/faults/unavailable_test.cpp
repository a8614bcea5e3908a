// What the library must do when what it relies on is not there or busy:
// cfgtree missing from PATH, and the table lock held by another process.
#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

#include "fault_helpers.hpp"
#include "tree_fixture.hpp"

namespace wto::test {
namespace {

// ---- cfgtree missing from PATH ------------------------------------------
// Expected: every operation gives up on the private tree within the bound
// of init_xml_daemon (3 s) and returns the result of an unreachable table.

struct Unreachable {
  const char* op;
  std::function<bool()> run;  // true when the result is the expected one
};

const std::vector<Unreachable>& UnreachableCases() {
  static const std::vector<Unreachable> cases = {
      {"init_xml_daemon gives -1", [] { return init_xml_daemon() == -1; }},
      {"setTime returns", [] { wto_setTime("alice", "10.0.0.1"); return true; }},
      {"chkTime finds no record", [] { return wto_chkTime("alice", "10.0.0.1") == WTO_NOT_LOGGED_IN; }},
      {"getTime gives -1", [] { return wto_getTime("alice", "10.0.0.1") == -1; }},
      {"delTime returns", [] { wto_delTime("alice"); return true; }},
      {"delAllTime gives a negative result", [] { return wto_delAllTime() < 0; }},
      {"resetTime returns", [] { wto_resetTime(); return true; }},
      {"purge returns", [] { wto_delTimeoutNode(); return true; }},
      {"setTimeResult gives -EIO", [] { return wto_setTimeResult("alice", "10.0.0.1") == -EIO; }},
      {"delTimeResult gives -EIO", [] { return wto_delTimeResult("alice") == -EIO; }},
      {"resetTimeResult gives -EIO", [] { return wto_resetTimeResult() == -EIO; }},
      {"delTimeoutNodeResult gives -EIO", [] { return wto_delTimeoutNodeResult() == -EIO; }},
      {"get_int reads 0", [] { return wto_xml_get_int("/wto/count") == 0; }},
  };
  return cases;
}

using NoDaemonTest = TreeTest;

TEST_F(NoDaemonTest, EveryOperationReturnsWithinTheStartBound) {
  // The platform tree serves (idle 5); the private daemon is gone and
  // cannot be started again.
  sandbox::Kill(sandbox::DaemonPid(kPrivateSocket), SIGKILL);
  const std::string saved = std::getenv("PATH");
  ::setenv("PATH", "/nonexistent", 1);
  std::vector<pid_t> children;
  for (const auto& c : UnreachableCases()) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      const auto start = std::chrono::steady_clock::now();
      const bool right = c.run();
      const bool in_time = std::chrono::steady_clock::now() - start < std::chrono::seconds(6);
      std::_Exit((right ? 0 : 1) | (in_time ? 0 : 2));
    }
    children.push_back(pid);
  }
  ::setenv("PATH", saved.c_str(), 1);
  for (std::size_t i = 0; i < children.size(); ++i) {
    // 0: expected result, and within twice the 3 s bound (no hang).
    EXPECT_EQ(WaitBounded(children[i], std::chrono::seconds(20)), 0) << UnreachableCases()[i].op
        << " (1: wrong result, 2: too slow, -1: hung)";
  }
  EXPECT_EQ(CountDaemons(), 1) << "only the platform daemon";
}

// ---- the lock held by another process -----------------------------------
// Expected: the operation waits until the holder lets go, then works on
// the table as the holder left it: the holder's change is kept (and an
// operation that did not wait would be overwritten by it).

struct LockedCase {
  const char* op;
  std::function<void()> run;
  std::vector<std::string> expected_names;
};

const std::vector<LockedCase>& LockedCases() {
  static const std::vector<LockedCase> cases = {
      {"setTime adds to the holder's table", [] { wto_setTime("bob", "10.0.0.2"); }, {"alice", "carol", "bob"}},
      {"delTime removes from the holder's table", [] { wto_delTime("alice"); }, {"carol"}},
      {"purge removes what the holder made old", [] { wto_delTimeoutNode(); }, {"carol"}},
      {"resetTime restamps the holder's records", [] { wto_resetTime(); }, {"alice", "carol"}},
      {"delAllTime removes the holder's table too", [] { wto_delAllTime(); }, {}},
  };
  return cases;
}

using LockHeldTest = TreeTest;

TEST_F(LockHeldTest, OperationsWaitForTheHolderThenProceed) {
  for (const auto& c : LockedCases()) {
    SCOPED_TRACE(c.op);
    wto_delAllTime();
    wto_setTime("alice", "10.0.0.1");
    const int32_t old_stamp = wto_get_uptime() - 100;
    // Under the lock, once the operation waits in the lock's queue: carol
    // logs in (an old stamp, still within 5 min) and alice's last activity
    // moves past the limit; only then the holder lets go.
    Holder holder(
        0,
        [] {
          const int fd = ::open(kLockFile, O_RDWR | O_CREAT, 0644);
          return fd >= 0 && lock_reg(fd, F_SETLKW, F_WRLCK, 0, SEEK_SET, 0) == 0;
        },
        [&] {
          PutItem(2, "carol", "10.0.0.3", old_stamp);
          Set("/wto/item:1/wto_time", std::to_string(old_stamp - 900));
          Set("/wto/count", "2");
          return true;
        });
    std::future<bool> waited = holder.LetGoOnceQueued(::getpid());
    c.run();
    EXPECT_TRUE(waited.get()) << "the operation never waited for the holder";
    EXPECT_EQ(holder.Wait(std::chrono::seconds(10)), 0);
    EXPECT_EQ(StoredNames(), c.expected_names) << "the operation did not wait for the lock";
    if (std::string(c.op).rfind("resetTime", 0) == 0) {
      EXPECT_GT(Stamp(1), old_stamp) << "alice was not restamped";
      EXPECT_GT(Stamp(2), old_stamp) << "carol was not restamped";
    }
  }
}

}  // namespace
}  // namespace wto::test
