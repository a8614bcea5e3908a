// Ending sessions when the lock file's folder has no room for the intent
// record (a tmpfs of 4 KiB over /run/lock, the sandbox's /var/lock): a
// logout, a time-out and a purge in tables of 50 and 1000 users, whose
// records take 13 KiB and 270 KiB. Expected: the session ends all the same
// (every check answers "not logged in"; the time-out reports itself), the
// other records are untouched, and once there is room the next operation
// removes the ended record from the table. While the removal is due and
// there is no room, a check costs at most twice its usual requests: the
// removal is made once, when it can be, not tried by every check.
#include <sys/mount.h>
#include <sys/stat.h>

#include <fstream>

#include "request_count.hpp"
#include "tree_fixture.hpp"

namespace wto::test {
namespace {

constexpr const char* kLockFolder = "/run/lock";

// A small tmpfs over the lock folder while it lives.
class SmallLockFolder {
 public:
  SmallLockFolder() {
    ::mkdir(kLockFolder, 0755);
    mounted_ = ::mount("tmpfs", kLockFolder, "tmpfs", MS_NOSUID | MS_NODEV, "size=4k,mode=0755") == 0;
  }
  ~SmallLockFolder() {
    if (mounted_) ::umount2(kLockFolder, MNT_DETACH);
  }
  SmallLockFolder(const SmallLockFolder&) = delete;
  SmallLockFolder& operator=(const SmallLockFolder&) = delete;

  bool Mounted() const { return mounted_; }
  // Room again, the files kept.
  bool Grow() const { return ::mount(nullptr, kLockFolder, nullptr, MS_REMOUNT | MS_NOSUID | MS_NODEV, "size=16m") == 0; }

 private:
  bool mounted_ = false;
};

std::string User(int i) { return "user" + std::to_string(i); }

struct Ending {
  const char* what;
  bool first_timed_out;              // user1's stamp is past the limit
  std::function<void()> run;         // ends user1's session, asserting its result
};

const Ending kEndings[] = {
    {"logout", false, [] { wto_delTime("user1"); }},
    {"time-out", true, [] { EXPECT_EQ(wto_chkTime("user1", "10.0.0.1"), WTO_TIMED_OUT); }},
    {"purge", true, [] { wto_delTimeoutNode(); }},
};

class EndingWithoutRecordTest : public TreeTest {};

TEST_F(EndingWithoutRecordTest, TheSessionEndsAndItsRecordGoesOnceThereIsRoom) {
  for (const int users : {50, 1000}) {
    for (const Ending& ending : kEndings) {
      SCOPED_TRACE(std::string(ending.what) + " among " + std::to_string(users) + " users");
      ASSERT_NO_FATAL_FAILURE(StartTrees());
      const int32_t now = wto_get_uptime();
      Set("/wto/count", std::to_string(users));
      for (int i = 1; i <= users; ++i)
        PutItem(i, User(i), "10.0.0.1", i == 1 && ending.first_timed_out ? now - 100000 : now);
      const SmallLockFolder folder;
      ASSERT_TRUE(folder.Mounted());
      const auto check_last = [users] { EXPECT_EQ(wto_chkTime(User(users).c_str(), "10.0.0.1"), WTO_ACTIVE); };
      const long usual = RequestsOf(check_last);

      ending.run();
      for (int check = 0; check < 2; ++check)
        EXPECT_LE(RequestsOf(check_last), 2 * usual) << "a check while the removal is due paid for it";
      EXPECT_EQ(wto_chkTime("user1", "10.0.0.1"), WTO_NOT_LOGGED_IN) << "the session was not ended";
      EXPECT_EQ(wto_chkTime(User(users).c_str(), "10.0.0.1"), WTO_ACTIVE);
      EXPECT_EQ(wto_chkTime("user2", "10.0.0.1"), WTO_ACTIVE);
      EXPECT_EQ(Get("/wto/count"), std::to_string(users)) << "a change was made without its record";
      // A small change fits where the removal did not; the removal stays
      // due after it.
      wto_setTime("newcomer", "10.0.0.9");
      EXPECT_EQ(wto_chkTime("newcomer", "10.0.0.9"), WTO_ACTIVE);
      EXPECT_EQ(wto_chkTime("user1", "10.0.0.1"), WTO_NOT_LOGGED_IN);

      ASSERT_TRUE(folder.Grow());
      EXPECT_EQ(wto_getTime("user2", "10.0.0.1") >= 0, true);
      const std::vector<std::string> names = StoredNames();
      ASSERT_EQ(names.size(), static_cast<std::size_t>(users)) << "the ended record was not removed";
      EXPECT_EQ(names.front(), "user2");
      EXPECT_EQ(names.back(), "newcomer");
      EXPECT_LE(RequestsOf(check_last), usual) << "the removal was made again";
    }
  }
}

}  // namespace
}  // namespace wto::test
