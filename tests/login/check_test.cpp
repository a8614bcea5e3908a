// wto_chkTime's result codes, as one table of cases.
#include <sys/stat.h>
#include <unistd.h>

#include "test_helpers.hpp"
#include "tree_fixture.hpp"

namespace wto::test {
namespace {

// Each row gives the idle setting, alice's starting record, the arguments of one wto_chkTime call,
// and the code and tree change expected from it. ResultAndEffect puts the setting in place first,
// then writes the table and makes the call within one second of the clock, and last compares the
// code and the tree. The separate tests after it cover what a table of codes cannot show: whether
// the lock file is touched, how it is created, and what wto_getTime reports.
struct CheckCase {
  const char* what;
  // An empty string deletes /system_mgr while the daemon keeps running, so a missing setting and a
  // missing daemon are separate cases. Other text goes to SetIdle unchanged, malformed text such
  // as "12abc" included.
  const char* idle;            // idle setting in minutes; nullptr: no platform tree
  bool stored;                 // alice has a record from 10.0.0.1 ...
  // Subtracted from the current second to make the stamp, so -30 puts the stamp 30 seconds in the
  // future. It has no effect when stored is false.
  int32_t elapsed;             // ... this many seconds old ...
  int login;                   // ... with this login flag
  const char* name;
  const char* ip;
  int expected;
  // kRefreshed and kRemoved look at item 2, so they fit only rows where stored is true.
  enum { kUnchanged, kRefreshed, kRemoved } effect;
};

// Idle 5 means a limit of 300 seconds: 300 is still active, 301 is not. Rows that meet two
// conditions at once fix which is tested first. The extreme settings guard the multiplication by
// 60: 35791395 * 60 is 2147483700, past INT32_MAX, and would wrap to a negative limit that times
// out an active user. -2147483648 * 60 would wrap to 0 and leave elapsed 0 active.
const CheckCase kCases[] = {
    {"active within the limit", "5", true, 10, 1, "alice", "10.0.0.1", WTO_ACTIVE, CheckCase::kRefreshed},
    {"elapsed equal to the limit is active", "5", true, 300, 1, "alice", "10.0.0.1", WTO_ACTIVE, CheckCase::kRefreshed},
    {"one second over the limit times out", "5", true, 301, 1, "alice", "10.0.0.1", WTO_TIMED_OUT, CheckCase::kRemoved},
    {"timeout is tested before the address", "5", true, 301, 1, "alice", "10.0.0.2", WTO_TIMED_OUT, CheckCase::kRemoved},
    {"a stamp in the future is active", "5", true, -30, 1, "alice", "10.0.0.1", WTO_ACTIVE, CheckCase::kRefreshed},
    {"another address", "5", true, 10, 1, "alice", "10.0.0.2", WTO_OTHER_ADDRESS, CheckCase::kUnchanged},
    {"login flag 0", "5", true, 10, 0, "alice", "10.0.0.1", WTO_NOT_LOGGED_IN, CheckCase::kUnchanged},
    {"no record", "5", true, 10, 1, "bob", "10.0.0.1", WTO_NOT_LOGGED_IN, CheckCase::kUnchanged},
    {"names are case-sensitive", "5", true, 10, 1, "Alice", "10.0.0.1", WTO_NOT_LOGGED_IN, CheckCase::kUnchanged},
    {"idle 0 is always active", "0", true, 100000, 1, "alice", "10.0.0.9", WTO_ACTIVE, CheckCase::kUnchanged},
    {"idle 0 is active without a record", "0", false, 0, 1, "bob", "10.0.0.1", WTO_ACTIVE, CheckCase::kUnchanged},
    {"idle -1", "-1", true, 10, 1, "alice", "10.0.0.1", WTO_NO_SETTING, CheckCase::kUnchanged},
    {"no platform tree reads as -1", nullptr, true, 10, 1, "alice", "10.0.0.1", WTO_NO_SETTING, CheckCase::kUnchanged},
    {"a missing setting reads as -1", "", true, 10, 1, "alice", "10.0.0.1", WTO_NO_SETTING, CheckCase::kUnchanged},
    {"negative idle times out at elapsed 0", "-2", true, 0, 1, "alice", "10.0.0.1", WTO_TIMED_OUT, CheckCase::kRemoved},
    {"a long idle setting does not wrap into a short limit", "35791395", true, 100000, 1, "alice", "10.0.0.1",
     WTO_ACTIVE, CheckCase::kRefreshed},
    {"the largest idle setting is active", "2147483647", true, 100000, 1, "alice", "10.0.0.1", WTO_ACTIVE,
     CheckCase::kRefreshed},
    {"a very negative setting times out at elapsed 0", "-2147483648", true, 0, 1, "alice", "10.0.0.1", WTO_TIMED_OUT,
     CheckCase::kRemoved},
    {"a setting with trailing text is no setting", "12abc", true, 10, 1, "alice", "10.0.0.1", WTO_NO_SETTING,
     CheckCase::kUnchanged},
    {"a setting without digits is no setting", "abc", true, 10, 1, "alice", "10.0.0.1", WTO_NO_SETTING,
     CheckCase::kUnchanged},
    {"a hexadecimal setting is no setting", "0x10", true, 10, 1, "alice", "10.0.0.1", WTO_NO_SETTING,
     CheckCase::kUnchanged},
    {"arguments are checked before the setting", "-1", true, 10, 1, "", "10.0.0.1", WTO_BAD_ARGUMENT, CheckCase::kUnchanged},
    {"empty name", "5", true, 10, 1, "", "10.0.0.1", WTO_BAD_ARGUMENT, CheckCase::kUnchanged},
    {"malformed address", "5", true, 10, 1, "alice", "10.0.0", WTO_BAD_ARGUMENT, CheckCase::kUnchanged},
    {"address with a port", "5", true, 10, 1, "alice", "1.2.3.4:80", WTO_BAD_ARGUMENT, CheckCase::kUnchanged},
    {"host name", "5", true, 10, 1, "alice", "localhost", WTO_BAD_ARGUMENT, CheckCase::kUnchanged},
};

class CheckTest : public TreeTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(CheckTest, ResultAndEffect) {
  const CheckCase& c = GetParam();
  // The setting is chosen outside the timed part below, because it does not depend on the clock.
  if (c.idle == nullptr) {
    sandbox::Kill(sandbox::DaemonPid(kPlatformSocket), SIGTERM);
  } else if (c.idle[0] == '\0') {
    ASSERT_EQ(cfgtreec_del(kPlatformSocket, 0, "/system_mgr"), 0);
  } else {
    SetIdle(c.idle);
  }
  int code = 0;
  int32_t now = 0;
  std::string before;
  // The stamps are built from the same second in which the check runs. A tick in between would
  // turn an elapsed time of 300 into 301 and the expected active into a timeout.
  AtFixedSecond(
      [&](int32_t t) {
        now = t;
        wto_delAllTime();
        if (c.stored) {
          // Carol comes first so that alice is not the only record: a refresh must leave carol's
          // stamp alone, and a removal must leave her as item 1 with a count of 1.
          Set("/wto/count", "2");
          PutItem(1, "carol", "10.0.0.3", t - 5);
          PutItem(2, "alice", "10.0.0.1", t - c.elapsed, c.login);
        }
        // Taken after the table is built, so a later difference can come only from the call under
        // test.
        before = Dump();
      },
      [&] { code = wto_chkTime(c.name, c.ip); });

  EXPECT_EQ(code, c.expected);
  switch (c.effect) {
    case CheckCase::kUnchanged:
      // Comparing whole dumps also catches a node created where there was none, as in the row
      // without a stored record.
      EXPECT_EQ(Dump(), before) << "the tree changed";
      break;
    case CheckCase::kRefreshed:
      EXPECT_EQ(Get("/wto/count"), "2");
      EXPECT_EQ(Name(2), "alice");
      EXPECT_EQ(Stamp(2), now);
      EXPECT_EQ(Stamp(1), now - 5) << "another user's stamp moved";
      break;
    case CheckCase::kRemoved:
      EXPECT_EQ(Get("/wto/count"), "1");
      EXPECT_EQ(Name(1), "carol");
      EXPECT_FALSE(Get("/wto/item:2").has_value());
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Codes, CheckTest, ::testing::ValuesIn(kCases), sandbox::TestName<CheckCase>);

// The code alone proves little here, since a check that locked and loaded could return the same
// one. The absent lock file shows that the answer came earlier.
TEST_F(TreeTest, IdleZeroTakesNoLockAndLoadsNothing) {
  SetIdle("0");
  // The file must be absent beforehand, or finding it after the call would say nothing.
  ASSERT_NE(::access(kLockFile, F_OK), 0);
  EXPECT_EQ(wto_chkTime("nobody", "::1"), WTO_ACTIVE);
  EXPECT_NE(::access(kLockFile, F_OK), 0) << "the lock file was opened";
  EXPECT_FALSE(Get("/wto").has_value());
}

// With a umask of 0 the mode asked for at creation reaches the file unmasked, so 0600 has to come
// from the library itself. The umask belongs to the whole process and is therefore set back before
// the assertions.
TEST_F(TreeTest, LockFileIsCreatedForItsOwnerOnly) {
  ::umask(0);
  wto_setTime("alice", "10.0.0.1");
  EXPECT_EQ(wto_chkTime("alice", "10.0.0.1"), WTO_ACTIVE);
  ::umask(022);
  struct stat st{};
  ASSERT_EQ(::stat(kLockFile, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600U) << "a reader of the file could stall every login with a read lock";
}

TEST_F(TreeTest, LockFileSymlinkIsNotFollowed) {
  // A planted link is not followed: it is replaced by a lock file of our
  // own, and the operations run under that lock.
  ASSERT_EQ(::symlink("/run/victim", kLockFile), 0);
  wto_setTime("alice", "10.0.0.1");
  EXPECT_EQ(wto_chkTime("alice", "10.0.0.1"), WTO_ACTIVE);
  EXPECT_NE(::access("/run/victim", F_OK), 0) << "the link was followed";
  struct stat st{};
  // lstat looks at the path itself; stat would follow a link that was still there and describe its
  // target.
  ASSERT_EQ(::lstat(kLockFile, &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode)) << "the link is still there";
}

// The record has flag 0 and the query names another address, yet the answer is 42: neither plays a
// part in the elapsed time.
TEST_F(TreeTest, GetTimeReportsElapsedSecondsWhateverTheFlag) {
  int elapsed = 0;
  AtFixedSecond(
      [&](int32_t now) {
        wto_delAllTime();
        Set("/wto/count", "1");
        PutItem(1, "alice", "10.0.0.1", now - 42, 0);
      },
      [&] { elapsed = wto_getTime("alice", "192.168.7.7"); });
  EXPECT_EQ(elapsed, 42) << "the address is checked for form only";
  // Item 1 is overwritten under the count of 1 left by the first run. A stamp 7 seconds ahead
  // gives -7, so the result is not cut off at zero.
  AtFixedSecond([&](int32_t now) { PutItem(1, "alice", "10.0.0.1", now + 7); },
                [&] { elapsed = wto_getTime("alice", "10.0.0.1"); });
  EXPECT_EQ(elapsed, -7);
  EXPECT_EQ(wto_getTime("bob", "10.0.0.1"), -1);
  EXPECT_EQ(wto_getTime("alice", "10.0.0.1:22"), -1);
  EXPECT_EQ(wto_getTime("", "10.0.0.1"), -1);
}

}  // namespace
}  // namespace wto::test
