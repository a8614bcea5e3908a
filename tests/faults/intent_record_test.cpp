// The intent record a dying store leaves in the lock file, as the next lock
// holder finds it. Expected: a whole record is stored again (the table is
// as after the change), also when bytes of an earlier, longer record follow
// it; a record cut short at any byte or damaged in any byte is dropped (the
// table is as before, since the store begins only once the record is
// whole); either way no record is pending afterwards.
#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <fstream>
#include <iterator>

#include "fault_daemon.hpp"
#include "little_endian.hpp"

namespace wto::test {
namespace {

class IntentRecordTest : public FaultyDaemonTest {
 protected:
  void SetUp() override {
    FaultyDaemonTest::SetUp();
    Set("/wto/count", "3");
    for (int i = 1; i <= 3; ++i) PutItem(i, "user" + std::to_string(i), "10.0.0.1", wto_get_uptime());
    // The daemon's mark goes into the fixture: a tree reloaded without it
    // would be another daemon's as far as a record can tell.
    ASSERT_GE(wto_getTime("user1", "10.0.0.1"), 0);
    SaveFixture();
    before_ = Dump();
    wto_delTime("user2");
    after_ = Dump();
    ASSERT_NE(before_, after_);
  }

  // The record a logout of user2 leaves when it is killed at its last
  // request, the last write of its store.
  std::string LeftByADyingLogout() {
    Restore();
    if (RunChild([] { wto_delTime("user2"); return 0; }, "count", 0) != 0) return "";
    const long requests = Seen();
    Restore();
    if (RunChild([] { wto_delTime("user2"); return 0; }, "kill", requests) != 128 + SIGKILL) return "";
    return RecordIn(kLockFile);
  }

  // The dump once the next operation has found `record` in the lock file.
  std::string NextFinds(const std::string& record) {
    Restore();
    std::ofstream(kLockFile, std::ios::binary | std::ios::trunc) << record;
    EXPECT_EQ(wto_getTime("user1", "10.0.0.1") >= 0, true);
    EXPECT_FALSE(IntentPending()) << "the record was left in place";
    return Dump();
  }

  std::string before_;
  std::string after_;
};

TEST_F(IntentRecordTest, WholeRecordIsStoredAgainAndAnyDamageIsDropped) {
  const std::string record = LeftByADyingLogout();
  ASSERT_GT(record.size(), 16U) << "the dying logout left no record";
  EXPECT_EQ(record.substr(0, 4), "WTOJ") << "the record's bytes are the same on every CPU";
  EXPECT_EQ(NextFinds(record), after_) << "a whole record was not stored again";
  for (std::size_t size = 0; size < record.size(); ++size)
    EXPECT_EQ(NextFinds(record.substr(0, size)), before_) << "record cut to " << size << " bytes";
  for (std::size_t at = 0; at < record.size(); ++at) {
    std::string damaged = record;
    damaged[at] = static_cast<char>(damaged[at] ^ 0x20);
    EXPECT_EQ(NextFinds(damaged), before_) << "byte " << at << " damaged";
  }
  EXPECT_EQ(NextFinds(record + "x"), after_) << "a byte left after the record";
  EXPECT_EQ(NextFinds(record + record), after_) << "an earlier record after it";
  EXPECT_EQ(NextFinds(std::string(16, '\0') + record.substr(16)), before_) << "a cleared record";
  EXPECT_EQ(NextFinds(std::string(16, '\0')), before_) << "a cleared header alone";
}

// A record of the earlier format, which named the daemon by its socket file
// ("WTOI": dev, ino, ctime, then the requests), holding one set of user1's
// stamp (a reset's). Expected: completed when that socket file is still at
// the socket path, dropped when it names another; none left pending.
// Its numbers are little-endian, as on the CPUs that wrote it.

std::string LegacyRecord(const struct stat& socket) {
  std::string body;
  const auto put = [&body](auto value) { PutLittleEndian(body, value); };
  put(static_cast<std::uint64_t>(socket.st_dev));
  put(static_cast<std::uint64_t>(socket.st_ino));
  put(static_cast<std::int64_t>(socket.st_ctim.tv_sec));
  put(static_cast<std::int64_t>(socket.st_ctim.tv_nsec));
  put(std::uint32_t{1});
  put(std::uint8_t{1});
  const std::string path = "/wto/item:1/wto_time";
  const std::string value = "12345";
  put(static_cast<std::uint32_t>(path.size()));
  body += path;
  put(static_cast<std::uint32_t>(value.size()));
  body += value;
  std::uint64_t sum = 0xcbf29ce484222325ULL;
  for (const char c : body) sum = (sum ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
  std::string record = "WTOI";
  PutLittleEndian(record, static_cast<std::uint32_t>(body.size()));
  PutLittleEndian(record, sum);
  return record + body;
}

TEST_F(IntentRecordTest, ARecordOfTheEarlierFormatIsCompletedForItsOwnSocketOnly) {
  struct stat socket {};
  ASSERT_EQ(::stat(kPrivateSocket, &socket), 0);
  struct stat elsewhere = socket;
  elsewhere.st_ino += 1;
  for (const auto& [what, named, done] : {std::tuple{"its socket", socket, true},
                                          std::tuple{"another socket", elsewhere, false}}) {
    SCOPED_TRACE(what);
    Restore();
    std::ofstream(kLockFile, std::ios::binary | std::ios::trunc) << LegacyRecord(named);
    EXPECT_NE(wto_getTime("user1", "10.0.0.1"), -1);
    EXPECT_EQ(Get("/wto/item:1/wto_time") == "12345", done);
    EXPECT_FALSE(IntentPending());
  }
}

// A whole-table change that leaves no record stores with one request, the
// delete of "wto", which needs no undo: refused, it changed nothing. Its
// record then holds nothing of the table, and a daemon that refuses that
// delete for good leaves the logout to end the session by its flag.
class OneRequestStoreTest : public FaultyDaemonTest {
 protected:
  void SetUp() override {
    FaultyDaemonTest::SetUp();
    Set("/wto/count", "01");  // not as the library writes it: the whole-table way
    PutItem(1, "solealice", "10.0.0.1", wto_get_uptime());
    // The daemon's mark goes into the fixture, as above.
    ASSERT_GE(wto_getTime("solealice", "10.0.0.1"), 0);
    SaveFixture();
  }
};

TEST_F(OneRequestStoreTest, ItsRecordCarriesNoCopyOfTheTable) {
  Restore();
  ASSERT_EQ(RunChild([] { return -wto_delTimeResult("solealice"); }, "count", 0), 0);
  const long requests = Seen();
  Restore();
  ASSERT_EQ(RunChild([] { return -wto_delTimeResult("solealice"); }, "kill", requests), 128 + SIGKILL);
  const std::string record = RecordIn(kLockFile);
  ASSERT_GT(record.size(), 16U) << "no record was left by the dying logout";
  EXPECT_EQ(record.find("solealice"), std::string::npos) << "the record carries the table as its undo";
}

TEST_F(OneRequestStoreTest, ALogoutWhoseDeleteIsRefusedForGoodStillEndsTheSession) {
  Restore();
  const int rc = RunChild([] { return -wto_delTimeResult("solealice"); }, "nodel", 0);
  ASSERT_EQ(Arm("count", 0, 1), 0);
  EXPECT_EQ(rc, 0) << "the logout reports a failure";
  EXPECT_EQ(Get("/wto/item:1/wto_login").value_or("gone"), "0") << "the session was not ended";
  EXPECT_EQ(wto_chkTime("solealice", "10.0.0.1"), WTO_NOT_LOGGED_IN);
}

}  // namespace
}  // namespace wto::test
