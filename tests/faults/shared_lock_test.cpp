// The private daemon serves its own uid and root, so both share the lock
// file: services running as uid 65534 (whose daemons these are) and root
// take turns on one table. Expected: each keeps the other's logins, root
// waits while a 65534 caller holds the lock, and a change a 65534 caller
// left half done is completed by root, never thrown away.
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "fault_daemon.hpp"
#include "little_endian.hpp"

namespace wto::test {
namespace {

constexpr uid_t kNobody = 65534;
constexpr auto kBound = std::chrono::seconds(30);

void AsNobody() {
  if (::setresgid(kNobody, kNobody, kNobody) != 0 || ::setresuid(kNobody, kNobody, kNobody) != 0) std::_Exit(3);
}

std::string User(int index) { return "user" + std::to_string(index); }

int As(uid_t uid, const std::function<bool()>& body) { return RunAs(uid, body, kBound); }

class SharedLockTest : public FaultyDaemonTest {
 protected:
  void SetUp() override {
    FaultyDaemonTest::SetUp();
    // Both trees again, now run by uid 65534 (the test build of the
    // private one). /run is that uid's, so it can make its sockets there
    // and root's client may trust them: nobody else could have.
    sandbox::Reset();
    ASSERT_EQ(::chown("/run", kNobody, kNobody), 0);
    sandbox::StartDaemon("system", kPlatformSocket, AsNobody);
    SetIdle("5");
    sandbox::StartDaemon("config", kPrivateSocket, AsNobody);
    ASSERT_EQ(Get("/.fault"), "0") << "the private daemon is not the test build";
  }
  void TearDown() override { EXPECT_EQ(::chown("/run", 0, 0), 0); }

  // The fixture's table again, with the lock file the daemon's uid's.
  static void RestoreSharedLock() {
    Restore();
    ASSERT_EQ(::chown(kLockFile, kNobody, kNobody), 0);
  }
  // A logout of `name` by the daemon's uid, for RunChild.
  static std::function<int()> LogoutByTheDaemonsUid(const std::string& name) {
    return [name] {
      AsNobody();
      wto_delTime(name.c_str());
      return 0;
    };
  }
};

TEST_F(SharedLockTest, RootAndTheDaemonsUidKeepEachOthersLogins) {
  for (const uid_t first : {kNobody, uid_t{0}}) {
    SCOPED_TRACE(first == 0 ? "root comes first" : "uid 65534 comes first");
    wto_delAllTime();
    std::filesystem::remove(kLockFile);
    const uid_t second = first == 0 ? kNobody : 0;
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(As(i % 2 == 0 ? first : second, [i] {
                  wto_setTime(User(i).c_str(), "10.0.0.1");
                  return true;
                }),
                0);
    }
    for (const uid_t caller : {first, second}) {
      for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(As(caller, [i] { return wto_chkTime(User(i).c_str(), "10.0.0.1") == WTO_ACTIVE; }), 0)
            << User(i) << " as uid " << caller;
      }
    }
    EXPECT_EQ(StoredNames().size(), 6U);
    struct stat st{};
    ASSERT_EQ(::lstat(kLockFile, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, kNobody) << "the lock file is not the daemon's uid's";
    EXPECT_EQ(st.st_mode & 0777, 0600U);
  }
}

TEST_F(SharedLockTest, RootWaitsWhileTheDaemonsUidHoldsTheLock) {
  std::filesystem::remove(kLockFile);
  const pid_t holder = HoldInChild(kNobody, [] {
    const int fd = ::open(kLockFile, O_RDWR | O_CREAT | O_EXCL, 0600);
    return fd >= 0 && lock_reg(fd, F_SETLKW, F_WRLCK, 0, SEEK_SET, 0) == 0;
  });
  const pid_t root = ::fork();
  if (root == 0) {
    wto_setTime("late", "10.0.0.1");
    std::_Exit(0);
  }
  EXPECT_TRUE(WaitsForRecordLock(root, std::chrono::seconds(10))) << "root did not wait for the holder";
  sandbox::Kill(holder, SIGKILL);
  EXPECT_EQ(WaitBounded(root, kBound), 0);
  EXPECT_EQ(wto_chkTime("late", "10.0.0.1"), WTO_ACTIVE);
}

// The folder of the daemon's socket is group-writable, so root does not
// trust the daemon: root's operation fails, and the lock file of the
// daemon's uid stays for that uid's own callers.
TEST_F(SharedLockTest, RootLeavesTheLockFileOfADaemonItDoesNotTrust) {
  std::filesystem::remove(kLockFile);
  ASSERT_EQ(As(kNobody, [] {
              wto_setTime("service", "10.0.0.1");
              return true;
            }),
            0);
  struct stat before{};
  ASSERT_EQ(::lstat(kLockFile, &before), 0);
  ASSERT_EQ(before.st_uid, kNobody);
  struct stat run{};
  ASSERT_EQ(::stat("/run", &run), 0);
  ASSERT_EQ(::chmod("/run", (run.st_mode & 07777) | S_IWGRP), 0);
  const int root = As(0, [] {
    wto_setTime("root-login", "10.0.0.2");
    return true;
  });
  ASSERT_EQ(::chmod("/run", run.st_mode & 07777), 0);
  EXPECT_EQ(root, 0);
  struct stat after{};
  ASSERT_EQ(::lstat(kLockFile, &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "root replaced the lock file of the daemon's uid";
  EXPECT_EQ(after.st_uid, kNobody);
  EXPECT_EQ(As(kNobody, [] { return wto_chkTime("service", "10.0.0.1") == WTO_ACTIVE; }), 0);
  EXPECT_EQ(As(kNobody, [] { return wto_chkTime("root-login", "10.0.0.2") == WTO_NOT_LOGGED_IN; }), 0);
}

// A logout by uid 65534, killed at each request in turn; root's next
// operation finds the table as before or as after, never a mix.
TEST_F(SharedLockTest, RootCompletesAChangeTheDaemonsUidLeftHalfDone) {
  Set("/wto/count", "6");
  for (int i = 1; i <= 6; ++i) PutItem(i, User(i), "10.0.0.1", wto_get_uptime());
  SaveFixture();
  const auto restore = RestoreSharedLock;
  const auto logout = LogoutByTheDaemonsUid("user2");
  restore();
  const std::string before = Dump();
  ASSERT_EQ(RunChild(logout, "count", 0), 0);
  const long requests = Seen();
  const std::string after = Dump();
  ASSERT_NE(before, after);
  int completed = 0;
  for (long at = 1; at <= requests; ++at) {
    SCOPED_TRACE("killed at request " + std::to_string(at));
    restore();
    ASSERT_EQ(RunChild(logout, "kill", at), 128 + SIGKILL);
    EXPECT_GE(wto_getTime("user1", "10.0.0.1"), 0);
    const std::string found = Dump();
    EXPECT_TRUE(found == before || found == after) << "a half-done change stands:\n" << found;
    completed += found == after ? 1 : 0;
    EXPECT_FALSE(IntentPending());
  }
  EXPECT_GT(completed, 0) << "no change left pending was completed";
}

// ---- records planted by the daemon's uid ---------------------------------

// One request of a record's list, encoded as the library encodes it.
void PutRequest(std::string* out, std::uint8_t kind, const std::string& path, const std::string& value) {
  const auto put = [out](auto number) { PutLittleEndian(*out, number); };
  put(kind);
  put(static_cast<std::uint32_t>(path.size()));
  *out += path;
  put(static_cast<std::uint32_t>(value.size()));
  *out += value;
}

std::string List(std::uint32_t count, const std::string& requests) {
  std::string list;
  PutLittleEndian(list, count);
  return list + requests;
}

// Where the two lists of a record's body begin: after the daemon's
// identity, whatever its length.
std::size_t ListsStart(std::string_view body) {
  const auto lists_end_at = [body](std::size_t at) {
    for (int list = 0; list < 2; ++list) {
      if (body.size() - at < 4) return false;
      const auto count = GetLittleEndian<std::uint32_t>(body.substr(at));
      at += 4;
      for (std::uint32_t i = 0; i < count; ++i) {
        if (body.size() - at < 1) return false;
        at += 1;
        for (int text = 0; text < 2; ++text) {
          if (body.size() - at < 4) return false;
          const auto size = GetLittleEndian<std::uint32_t>(body.substr(at));
          if (body.size() - at - 4 < size) return false;
          at += 4 + size;
        }
      }
    }
    return at == body.size();
  };
  for (std::size_t at = 0; at <= 64 && at < body.size(); ++at) {
    if (lists_end_at(at)) return at;
  }
  return std::string_view::npos;
}

// `genuine`'s header and daemon with `lists` as its change and undo, sealed.
std::string Planted(const std::string& genuine, const std::string& lists) {
  const std::string_view body = std::string_view(genuine).substr(16);
  const std::string planted = std::string(body.substr(0, ListsStart(body))) + lists;
  std::uint64_t sum = 0xcbf29ce484222325ULL;
  for (const char c : planted) sum = (sum ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
  const auto size = static_cast<std::uint32_t>(planted.size());
  std::string record = genuine.substr(0, 4);
  PutLittleEndian(record, size);
  PutLittleEndian(record, sum);
  return record + planted;
}

std::string OneRequest(std::uint8_t kind, const std::string& path, const std::string& value) {
  std::string request;
  PutRequest(&request, kind, path, value);
  return List(1, request);
}

TEST_F(SharedLockTest, RootDropsARecordOfTheDaemonsUidThatGoesPastTheTable) {
  const int32_t now = wto_get_uptime();
  Set("/wto/count", "2");
  PutItem(1, "alice", "10.0.0.1", now);
  PutItem(2, "bob", "10.0.0.2", now, 0);  // logged out
  // The daemon's mark in the fixture: every record below names this daemon.
  ASSERT_GE(wto_getTime("alice", "10.0.0.1"), 0);
  SaveFixture();
  const auto restore = RestoreSharedLock;
  const auto logout = LogoutByTheDaemonsUid("bob");
  // A record the daemon's uid really leaves: its logout killed at its last
  // request.
  restore();
  const std::string before = Dump();
  ASSERT_EQ(RunChild(logout, "count", 0), 0);
  const long requests = Seen();
  restore();
  ASSERT_EQ(RunChild(logout, "kill", requests), 128 + SIGKILL);
  const std::string genuine = RecordIn(kLockFile);
  ASSERT_GT(genuine.size(), 16u);
  ASSERT_NE(ListsStart(std::string_view(genuine).substr(16)), std::string_view::npos) << "not a change's record";

  std::string maximal;
  std::uint32_t stamps = 0;
  // Each a reset's request, of an item past the table.
  for (; maximal.size() < (31u << 20); ++stamps)
    PutRequest(&maximal, 1, "/wto/item:" + std::to_string(stamps + 1) + "/wto_time", "0");
  const std::string no_undo = List(0, "");
  const std::string stamp = std::to_string(now + 7);
  const struct {
    const char* what;
    std::string lists;
    bool completed;
  } cases[] = {
      // Changes an operation could make: completed.
      {"a reset of alice's stamp", OneRequest(1, "/wto/item:1/wto_time", stamp) + no_undo, true},
      {"alice's session ended by its flag", OneRequest(1, "/wto/item:1/wto_login", "0") + no_undo, true},
      // Past the table's bounds: dropped.
      {"bob logged in again by his flag alone", OneRequest(1, "/wto/item:2/wto_login", "1") + no_undo, false},
      {"del /", OneRequest(2, "/", "") + no_undo, false},
      {"a foreign address into alice's record", OneRequest(1, "/wto/item:1/wto_ip", "203.0.113.66") + no_undo,
       false},
      {"a login of alice from what is no address",
       [] {
         std::string requests;
         PutRequest(&requests, 1, "/wto/item:1/wto_ip", "evil\nname = root");
         PutRequest(&requests, 1, "/wto/item:1/wto_time", "0");
         PutRequest(&requests, 1, "/wto/item:1/wto_login", "1");
         return List(3, requests);
       }() + no_undo,
       false},
      {"a node outside the table in the undo", OneRequest(1, "/wto/item:1/wto_time", "0") +
                                                   OneRequest(1, "/system/owner", "mallory"), false},
      {"a maximal record", List(stamps, maximal) + no_undo, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    restore();
    std::ofstream(kLockFile, std::ios::binary | std::ios::trunc) << Planted(genuine, c.lists);
    EXPECT_GE(wto_getTime("alice", "10.0.0.1"), -7);
    const std::string why = wto_lastError();
    EXPECT_FALSE(IntentPending());
    if (c.completed) {
      EXPECT_TRUE(Get("/wto/item:1/wto_time") == stamp || Get("/wto/item:1/wto_login") == "0") << "not completed";
      EXPECT_EQ(why, "");
      continue;
    }
    EXPECT_TRUE(Dump() == before) << "the record was replayed";
    EXPECT_NE(why.find("was dropped"), std::string::npos) << why;
  }
}

}  // namespace
}  // namespace wto::test
