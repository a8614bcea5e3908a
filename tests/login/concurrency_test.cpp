// Several processes using the table at the same moment.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <set>
#include <thread>
#include <vector>

#include "fault_helpers.hpp"
#include "lock_queue.hpp"
#include "tree_fixture.hpp"

namespace wto::test {
namespace {

using ConcurrencyTest = TreeTest;

// Forks `n` children that wait at a common gate, then run body(i); returns
// their exit statuses once all are done.
std::vector<int> RunTogether(int n, const std::function<int(int)>& body) {
  int gate[2];
  EXPECT_EQ(::pipe(gate), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < n; ++i) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(gate[1]);
      char byte;
      (void)::read(gate[0], &byte, 1);  // returns when the parent closes the gate
      std::_Exit(body(i));
    }
    children.push_back(pid);
  }
  ::close(gate[0]);
  ::close(gate[1]);
  std::vector<int> statuses;
  for (pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    statuses.push_back(sandbox::ExitCode(status));
  }
  return statuses;
}

TEST_F(ConcurrencyTest, SimultaneousLoginsAreAllKept) {
  for (int round = 0; round < 5; ++round) {
    wto_delAllTime();
    RunTogether(8, [](int i) {
      wto_setTime(("user" + std::to_string(i)).c_str(), "10.0.0.1");
      return 0;
    });
    ASSERT_EQ(Get("/wto/count"), "8") << "round " << round;
    std::set<std::string> names;
    for (int i = 1; i <= 8; ++i) names.insert(Name(i));
    EXPECT_EQ(names.size(), 8U);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(names.count("user" + std::to_string(i)), 1U);
  }
}

TEST_F(ConcurrencyTest, ConcurrentChecksOfOneUserAreAllActive) {
  wto_setTime("alice", "10.0.0.1");
  const auto statuses = RunTogether(2, [](int) {
    for (int k = 0; k < 100; ++k) {
      const int code = wto_chkTime("alice", "10.0.0.1");
      if (code != WTO_ACTIVE) return code;
    }
    return 0;
  });
  EXPECT_EQ(statuses, (std::vector<int>{0, 0}));
  EXPECT_EQ(Get("/wto/count"), "1");
}

// Another process takes the lock; once `call` waits in the lock's queue, it
// makes `change` to the tree and lets go. The call's result.
int CallAfterChangeUnderLock(const std::function<bool()>& change, const std::function<int()>& call) {
  Holder holder(
      0,
      [] {
        const int fd = ::open(kLockFile, O_RDWR | O_CREAT, 0644);
        return fd >= 0 && lock_reg(fd, F_SETLKW, F_WRLCK, 0, SEEK_SET, 0) == 0;
      },
      change);
  std::future<bool> waited = holder.LetGoOnceQueued(::getpid());
  const int result = call();
  EXPECT_TRUE(waited.get()) << "the call never waited for the holder";
  EXPECT_EQ(holder.Wait(std::chrono::seconds(10)), 0) << "the holder did not make its change";
  return result;
}

TEST_F(ConcurrencyTest, CheckWaitsForTheLockHolder) {
  wto_setTime("alice", "10.0.0.1");
  // While the holder holds the lock, its own change must not be lost under
  // a check: it changes the table once the check waits in the lock's queue.
  const auto move = [] { return cfgtreec_set(kPrivateSocket, 0, "/wto/item:1/wto_ip", "10.0.0.99") == 0; };
  EXPECT_EQ(CallAfterChangeUnderLock(move, [] { return wto_chkTime("alice", "10.0.0.1"); }), WTO_OTHER_ADDRESS)
      << "the check did not wait for the lock";
}

// Two logins of alice, each past the account check before either recorded:
// the one from .10 records while the one from .20 waits for the lock.
TEST_F(ConcurrencyTest, ALoginRecordedWhileWaitingIsNotOverwritten) {
  const auto record_10 = [] {
    Set("/wto/count", "1");
    PutItem(1, "alice", "192.0.2.10", wto_get_uptime());
    return true;
  };
  const auto record_20 = [] { return wto_setTimeUnlessActiveElsewhere("alice", "192.0.2.20"); };
  EXPECT_EQ(CallAfterChangeUnderLock(record_10, record_20), -EBUSY);
  EXPECT_EQ(Get("/wto/item:1/wto_ip"), "192.0.2.10");
}

// A session that timed out ends after a later login from [::1] recorded the
// user while the end waited for the lock.
TEST_F(ConcurrencyTest, AnotherLoginRecordedWhileWaitingIsNotRemoved) {
  wto_setTime("alice", "192.0.2.10");
  const auto record_v6 = [] {
    Set("/wto/item:1/wto_ip", "::1");
    return true;
  };
  const auto end_10 = [] { return wto_delTimeIfFrom("alice", "192.0.2.10"); };
  EXPECT_EQ(CallAfterChangeUnderLock(record_v6, end_10), -EBUSY);
  EXPECT_EQ(StoredNames(), std::vector<std::string>{"alice"});
  EXPECT_EQ(Get("/wto/item:1/wto_ip"), "::1");
}

// Eight logins of one user from eight addresses at once: one is recorded,
// the others are refused, and the table holds the one recorded.
TEST_F(ConcurrencyTest, SimultaneousLoginsFromManyAddressesRecordOne) {
  for (int round = 0; round < 5; ++round) {
    wto_delAllTime();
    const auto statuses = RunTogether(8, [](int i) {
      const int rc = wto_setTimeUnlessActiveElsewhere("alice", ("192.0.2." + std::to_string(10 + i)).c_str());
      return rc == 0 ? 10 + i : rc == -EBUSY ? 1 : 2;
    });
    std::vector<int> recorded;
    for (const int code : statuses) {
      ASSERT_TRUE(code == 1 || code >= 10) << "round " << round << ": exit " << code;
      if (code >= 10) recorded.push_back(code);
    }
    ASSERT_EQ(recorded.size(), 1U) << "round " << round;
    EXPECT_EQ(Get("/wto/item:1/wto_ip"), "192.0.2." + std::to_string(recorded[0])) << "round " << round;
    EXPECT_EQ(Get("/wto/count"), "1") << "round " << round;
  }
}

}  // namespace
}  // namespace wto::test
