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

TEST_F(ConcurrencyTest, CheckWaitsForTheLockHolder) {
  wto_setTime("alice", "10.0.0.1");
  // While it holds the lock, its own change must not be lost under a check:
  // it changes the table once the check waits in the lock's queue.
  Holder holder(
      0,
      [] {
        const int fd = ::open(kLockFile, O_RDWR | O_CREAT, 0644);
        return fd >= 0 && lock_reg(fd, F_SETLKW, F_WRLCK, 0, SEEK_SET, 0) == 0;
      },
      [] { return cfgtreec_set(kPrivateSocket, 0, "/wto/item:1/wto_ip", "10.0.0.99") == 0; });
  std::future<bool> waited = holder.LetGoOnceQueued(::getpid());
  EXPECT_EQ(wto_chkTime("alice", "10.0.0.1"), WTO_OTHER_ADDRESS) << "the check did not wait for the lock";
  EXPECT_TRUE(waited.get()) << "the check never waited for the holder";
  EXPECT_EQ(holder.Wait(std::chrono::seconds(10)), 0);
}

}  // namespace
}  // namespace wto::test
