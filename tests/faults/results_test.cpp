// The twins of the changes that say what happened: each result, and the
// table it leaves, for the cases a caller must tell apart.
#include <fcntl.h>

#include <cerrno>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fault_helpers.hpp"
#include "tree_fixture.hpp"

namespace wto::test {
namespace {

using Names = std::vector<std::string>;

// One call with the result it must return. The names are compared in table order, so a right set
// in the wrong order fails too.
struct Twin {
  const char* what;
  std::function<int()> call;
  int rc;
  Names after;  // alice (10.0.0.1) and an old record of bob before
};

const std::vector<Twin>& Twins() {
  // As many characters as the name field has bytes, which leaves no place for the terminating NUL:
  // the shortest name that is too long. Being static, it can be used in the lambda below without a
  // capture.
  static const std::string long_name(sizeof(wto_node::name), 'n');
  static const std::vector<Twin> cases = {
      {"login", [] { return wto_setTimeResult("carol", "10.0.0.3"); }, 0, {"alice", "bob", "carol"}},
      {"login again", [] { return wto_setTimeResult("alice", "10.0.0.9"); }, 0, {"alice", "bob"}},
      {"login with an empty name", [] { return wto_setTimeResult("", "10.0.0.3"); }, -EINVAL, {"alice", "bob"}},
      {"login with no name", [] { return wto_setTimeResult(nullptr, "10.0.0.3"); }, -EINVAL, {"alice", "bob"}},
      {"login with a long name", [] { return wto_setTimeResult(long_name.c_str(), "10.0.0.3"); }, -EINVAL,
       {"alice", "bob"}},
      {"login with a control byte", [] { return wto_setTimeResult("ca\nrol", "10.0.0.3"); }, -EINVAL,
       {"alice", "bob"}},
      {"login from no address", [] { return wto_setTimeResult("carol", "10.0.0"); }, -EINVAL, {"alice", "bob"}},
      {"logout", [] { return wto_delTimeResult("alice"); }, 0, {"bob"}},
      {"logout of no record", [] { return wto_delTimeResult("carol"); }, -ENOENT, {"alice", "bob"}},
      {"logout of an empty name", [] { return wto_delTimeResult(""); }, -EINVAL, {"alice", "bob"}},
      {"logout of no name", [] { return wto_delTimeResult(nullptr); }, -EINVAL, {"alice", "bob"}},
      {"reset", [] { return wto_resetTimeResult(); }, 0, {"alice", "bob"}},
      {"purge", [] { return wto_delTimeoutNodeResult(); }, 0, {"alice"}},
  };
  return cases;
}

// A failed ASSERT only returns from this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
// stop as well.
void SeedAliceAndOldBob() {
  wto_delAllTime();
  ASSERT_EQ(wto_setTimeResult("alice", "10.0.0.1"), 0);
  ASSERT_EQ(wto_setTimeResult("bob", "10.0.0.2"), 0);
  // Bob logged in second into an emptied table, so his record is item:2. A stamp 3600 behind the
  // uptime makes the purge drop him and keep alice.
  TreeTest::Set("/wto/item:2/wto_time", std::to_string(wto_get_uptime() - 3600));
}

using ResultsTest = TreeTest;

TEST_F(ResultsTest, EachTwinSaysWhatHappened) {
  for (const Twin& c : Twins()) {
    SCOPED_TRACE(c.what);
    // Seeded anew for each row, since a row such as the logout leaves a table the next one does
    // not expect.
    ASSERT_NO_FATAL_FAILURE(SeedAliceAndOldBob());
    EXPECT_EQ(c.call(), c.rc);
    EXPECT_EQ(StoredNames(), c.after);
  }
}

// The snapshot: the records in table order, as an array and as a list, in
// one allocation; refused arguments.
TEST_F(ResultsTest, TheSnapshotIsTheTableInOneAllocation) {
  ASSERT_NO_FATAL_FAILURE(SeedAliceAndOldBob());
  wto_node* records = nullptr;
  int count = -1;
  ASSERT_EQ(wto_getTable(&records, &count), 0);
  ASSERT_EQ(count, 2);
  EXPECT_STREQ(records[0].name, "alice");
  EXPECT_STREQ(records[0].wto_ip, "10.0.0.1");
  EXPECT_EQ(records[0].wto_login, 1);
  // The link points into the same array, so the one wto_freeTable call below releases both
  // records.
  EXPECT_EQ(records[0].next, &records[1]);
  EXPECT_STREQ(records[1].name, "bob");
  EXPECT_EQ(records[1].wto_time, Stamp(2));
  EXPECT_EQ(records[1].next, nullptr);
  wto_freeTable(records);
  EXPECT_EQ(p_wto_list->count, 0) << "the process's own table is left empty";

  wto_delAllTime();
  wto_node stale{};
  records = &stale;  // set to NULL by the call
  // The count still holds 2 from the first snapshot, so the 0 expected below must have been
  // written by this call.
  ASSERT_EQ(wto_getTable(&records, &count), 0);
  EXPECT_EQ(records, nullptr);
  EXPECT_EQ(count, 0);
  wto_freeTable(nullptr);

  EXPECT_EQ(wto_getTable(nullptr, &count), -EINVAL);
  EXPECT_EQ(wto_getTable(&records, nullptr), -EINVAL);
}

// Each in a thread of its own, so that they wait for the holder together.
TEST_F(ResultsTest, AHolderThatNeverLetsGoIsEAGAINAndNothingChanges) {
  ASSERT_NO_FATAL_FAILURE(SeedAliceAndOldBob());
  // A record lock belongs to a process and would not hold back threads of the same one, so a child
  // takes it. The descriptor stays open because closing it would drop the lock.
  const pid_t holder = HoldInChild(0, [] {
    const int fd = ::open(kLockFile, O_RDWR | O_CREAT, 0644);
    return fd >= 0 && lock_reg(fd, F_SETLKW, F_WRLCK, 0, SEEK_SET, 0) == 0;
  });
  const std::vector<Twin> changes = {
      {"login", [] { return wto_setTimeResult("carol", "10.0.0.3"); }, -EAGAIN, {}},
      {"logout", [] { return wto_delTimeResult("alice"); }, -EAGAIN, {}},
      {"reset", [] { return wto_resetTimeResult(); }, -EAGAIN, {}},
      {"purge", [] { return wto_delTimeoutNodeResult(); }, -EAGAIN, {}},
      {"snapshot",
       [] {
         wto_node* records = nullptr;
         int count = 0;
         const int rc = wto_getTable(&records, &count);
         // Folds the outputs into the result: anything but NULL and 0 gives 1, which cannot match
         // -EAGAIN.
         return records == nullptr && count == 0 ? rc : 1;
       },
       -EAGAIN, {}},
  };
  // Sized before the threads start: each writes only its own element, so no mutex is needed.
  std::vector<int> results(changes.size(), 0);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < changes.size(); ++i)
    threads.emplace_back([&, i] { results[i] = changes[i].call(); });
  // All calls must give up before the holder is killed, or one still waiting could get the lock
  // and succeed.
  for (auto& thread : threads) thread.join();
  sandbox::Kill(holder, SIGKILL);
  for (std::size_t i = 0; i < changes.size(); ++i) EXPECT_EQ(results[i], changes[i].rc) << changes[i].what;
  EXPECT_EQ(StoredNames(), (Names{"alice", "bob"}));
}

}  // namespace
}  // namespace wto::test
