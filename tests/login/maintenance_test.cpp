// The purge of timed-out records and the listing.
#include "tree_fixture.hpp"

namespace wto::test {
namespace {

using PurgeTest = TreeTest;

// With the limit at 300 seconds, elapsed 301 and 5000 are dropped while exactly 300 stays: a
// record times out once its elapsed time is greater than the limit. The survivors close the gaps,
// so edge moves from item 2 to item 1 and fresh from item 4 to item 2.
TEST_F(PurgeTest, KeepsRecordsAtTheLimitAndRenumbers) {
  AtFixedSecond(
      [&](int32_t now) {
        wto_delAllTime();
        Set("/wto/count", "4");
        PutItem(1, "old", "10.0.0.1", now - 301);
        PutItem(2, "edge", "10.0.0.2", now - 300, 0);  // flag 0 plays no part
        PutItem(3, "older", "10.0.0.3", now - 5000);
        PutItem(4, "fresh", "10.0.0.4", now);
      },
      [] { wto_delTimeoutNode(); });
  EXPECT_EQ(StoredNames(), (std::vector<std::string>{"edge", "fresh"}));
  // The flag moves with its record: item 1 held old, with the default flag 1, before the purge.
  EXPECT_EQ(Get("/wto/item:1/wto_login"), "0");
  EXPECT_FALSE(Get("/wto/item:3").has_value());
}

// Elapsed 1000 and 2000 lie so far past the limit that a tick of the clock cannot change the
// outcome, so no fixed second is needed.
TEST_F(PurgeTest, EveryRecordTimedOutRemovesTheNode) {
  Set("/wto/count", "2");
  const int32_t now = wto_get_uptime();
  PutItem(1, "a", "10.0.0.1", now - 1000);
  PutItem(2, "b", "10.0.0.2", now - 2000);
  wto_delTimeoutNode();
  EXPECT_FALSE(Get("/wto").has_value());
}

TEST_F(PurgeTest, NegativeIdleOtherThanMinusOnePurgesElapsedZeroOrMore) {
  SetIdle("-2");
  AtFixedSecond(
      [&](int32_t now) {
        wto_delAllTime();
        Set("/wto/count", "2");
        PutItem(1, "now", "10.0.0.1", now);
        // A stamp 200 seconds ahead gives elapsed -200, below -2 * 60 = -120 as well as below
        // zero, so the record stays.
        PutItem(2, "future", "10.0.0.2", now + 200);
      },
      [] { wto_delTimeoutNode(); });
  EXPECT_EQ(StoredNames(), (std::vector<std::string>{"future"}));
}

TEST_F(PurgeTest, CountZeroWritesNothing) {
  // Text without digits reads as 0.
  for (const char* count : {"0", "abc"}) {
    wto_delAllTime();
    Set("/wto/count", count);
    // The count does not cover this item, so the purge leaves it in place although its stamp is 0.
    PutItem(1, "ghost", "10.0.0.1", 0);
    const std::string before = Dump();
    wto_delTimeoutNode();
    EXPECT_EQ(Dump(), before) << "count " << count;
  }
}

TEST_F(PurgeTest, NegativeCountDeletesTheNode) {
  // Negative stores an empty table, however far below INT32_MIN.
  for (const char* count : {"-1", "-2147483648", "-9999999999"}) {
    wto_delAllTime();
    Set("/wto/count", count);
    PutItem(1, "live", "10.0.0.1", wto_get_uptime());
    wto_delTimeoutNode();
    EXPECT_FALSE(Get("/wto").has_value()) << "count " << count;
  }
}

TEST_F(PurgeTest, IdleZeroOrMinusOneOrNoPlatformTouchesNothing) {
  Set("/wto/count", "1");
  PutItem(1, "old", "10.0.0.1", wto_get_uptime() - 100000);
  const std::string before = Dump();
  for (const char* idle : {"0", "-1"}) {
    SetIdle(idle);
    wto_delTimeoutNode();
    EXPECT_EQ(Dump(), before) << "idle " << idle;
  }
  // This step comes after the loop because SetIdle needs the platform tree that this daemon
  // serves.
  sandbox::Kill(sandbox::DaemonPid(kPlatformSocket), SIGTERM);
  wto_delTimeoutNode();
  EXPECT_EQ(Dump(), before) << "platform tree unreachable";
}

using ShowTest = TreeTest;

std::string Show() {
  testing::internal::CaptureStdout();
  wto_showAll();
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

// Elapsed is now minus the stamp and is not clamped: a stamp 3 seconds ahead prints -3.
TEST_F(ShowTest, PrintsElapsedSecondsPerRecordThenTheTimeout) {
  std::string out;
  AtFixedSecond(
      [&](int32_t now) {
        wto_delAllTime();
        Set("/wto/count", "2");
        PutItem(1, "alice", "10.0.0.1", now - 12);
        PutItem(2, "bob", "fe80::1", now + 3, 0);
      },
      [&] { out = Show(); });
  EXPECT_EQ(out,
            "name = alice\nip = 10.0.0.1\ntime = 12\nlogin = 1\n\n"
            "name = bob\nip = fe80::1\ntime = -3\nlogin = 0\n\n"
            "system timeout is (300) sec\n");
}

TEST_F(ShowTest, EmptyTablePrintsNothingAtAll) { EXPECT_EQ(Show(), ""); }

TEST_F(ShowTest, TimeoutLineShowsTheSettingTimesSixty) {
  // One record is needed here, since an empty table prints no timeout line either.
  wto_setTime("alice", "10.0.0.1");
  // The product saturates at the 32-bit bounds instead of wrapping.
  for (const auto& [idle, seconds] : {std::pair{"0", "0"}, {"-1", "-60"}, {"35791394", "2147483640"},
                                      {"35791395", "2147483647"}, {"2147483647", "2147483647"},
                                      {"-35791394", "-2147483640"}, {"-35791395", "-2147483648"}}) {
    SetIdle(idle);
    const std::string out = Show();
    EXPECT_NE(out.find(std::string("system timeout is (") + seconds + ") sec\n"), std::string::npos) << out;
  }
}

}  // namespace
}  // namespace wto::test
