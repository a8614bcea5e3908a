// The table lock in a world-writable folder: whatever stands at
// /var/lock/wto.lock, whoever holds it and whatever the caller lacks, an
// operation either takes the lock or changes nothing and gives its failure
// result, and it never waits past the bound.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "cfgtree/unique_fd.hpp"
#include "fault_helpers.hpp"
#include "test_helpers.hpp"
#include "tree_fixture.hpp"

namespace wto::test {
namespace {

constexpr const char* kVictim = "/run/victim";
constexpr uid_t kNobody = 65534;
constexpr uid_t kOther = 1000;
// The library's bound is 5 s; this leaves room for a busy machine.
constexpr auto kBound = std::chrono::seconds(8);

using sandbox::ReadFile;
using sandbox::WriteFile;

void Clear() { std::filesystem::remove_all(kLockFile); }

// Makes a child that holds a write lock on the lock path until killed,
// created as `owner` when it is missing. Returns once the lock is held.
pid_t HoldForEver(uid_t owner) {
  int ready[2];
  EXPECT_EQ(::pipe(ready), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (owner != 0 && ::setresuid(owner, owner, owner) != 0) std::_Exit(1);
    const int fd = ::open(kLockFile, O_RDWR | O_CREAT, 0644);
    if (fd < 0 || lock_reg(fd, F_SETLKW, F_WRLCK, 0, SEEK_SET, 0) != 0) std::_Exit(1);
    (void)::write(ready[1], "x", 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char byte = 0;
  EXPECT_EQ(::read(ready[0], &byte, 1), 1) << "the holder did not get the lock";
  ::close(ready[0]);
  return pid;
}

// Runs body in a child (as `uid` unless 0); its exit status, or -1 when it
// ran past the bound.
int InChild(uid_t uid, const std::function<bool()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (uid != 0 && ::setresuid(uid, uid, uid) != 0) std::_Exit(3);
    std::_Exit(body() ? 0 : 1);
  }
  return WaitBounded(pid, kBound);
}

class LockTest : public TreeTest {
 protected:
  void SetUp() override {
    TreeTest::SetUp();
    // Unprivileged callers must reach both trees to show what the lock
    // alone decides.
    ASSERT_EQ(::chown(kPrivateSocket, kNobody, kNobody), 0);
    ASSERT_EQ(::chown(kPlatformSocket, kNobody, kNobody), 0);
    WriteFile(kVictim, "precious");
  }
};

// ---- what stands at the lock path ---------------------------------------

struct Planted {
  const char* what;
  std::function<void()> plant;
  uid_t caller;  // who runs the operation
  bool taken;    // whether the lock can be had
  bool created;  // whether the library made the file afresh
};

void LinkTo(const char* target) { ASSERT_EQ(::symlink(target, kLockFile), 0); }
void FileOf(uid_t owner) {
  WriteFile(kLockFile, "");
  ASSERT_EQ(::chown(kLockFile, owner, owner), 0);
}

// The trees serve root only, so an unprivileged caller shows its choice in
// what it leaves at the lock path; root's also in the stored table.
const std::vector<Planted>& PlantedCases() {
  static const std::vector<Planted> cases = {
      {"nothing", [] {}, 0, true, true},
      {"a file of root", [] { FileOf(0); }, 0, true, false},
      {"a file of another user", [] { FileOf(kOther); }, 0, true, true},
      {"a link to a file", [] { LinkTo(kVictim); }, 0, true, true},
      {"a dangling link", [] { LinkTo("/run/victim-missing"); }, 0, true, true},
      {"a second name of another file", [] { ASSERT_EQ(::link(kVictim, kLockFile), 0); }, 0, true, true},
      {"a fifo", [] { ASSERT_EQ(::mkfifo(kLockFile, 0666), 0); }, 0, true, true},
      {"a directory", [] { ASSERT_EQ(::mkdir(kLockFile, 0755), 0); }, 0, false, false},
      {"unprivileged: its own file", [] { FileOf(kNobody); }, kNobody, true, false},
      {"unprivileged: nothing", [] {}, kNobody, true, true},
      {"unprivileged: a file of another user", [] { FileOf(kOther); }, kNobody, false, false},
      {"unprivileged: a link of root", [] { LinkTo(kVictim); }, kNobody, false, false},
  };
  return cases;
}

TEST_F(LockTest, OnlyATrustedFileIsUsedAndAnyOtherIsReplacedWherePossible) {
  for (const auto& c : PlantedCases()) {
    SCOPED_TRACE(c.what);
    wto_delAllTime();
    wto_setTime("alice", "10.0.0.1");
    Clear();
    c.plant();
    struct stat planted{};
    const bool something = ::lstat(kLockFile, &planted) == 0;
    EXPECT_EQ(InChild(c.caller, [] {
                wto_setTime("bob", "10.0.0.2");
                return true;
              }),
              0);
    if (c.caller == 0) {
      const std::vector<std::string> expected =
          c.taken ? std::vector<std::string>{"alice", "bob"} : std::vector<std::string>{"alice"};
      EXPECT_EQ(StoredNames(), expected) << (c.taken ? "the lock was not taken" : "the operation ran without the lock");
    }
    EXPECT_EQ(ReadFile(kVictim), "precious") << "a file behind the lock path was written";
    EXPECT_FALSE(std::filesystem::exists("/run/victim-missing")) << "a link was followed";
    struct stat st{};
    ASSERT_EQ(::lstat(kLockFile, &st), 0);
    if (c.taken) {
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(st.st_nlink, 1U);
      EXPECT_EQ(st.st_uid, c.caller);
    }
    if (c.created) {
      EXPECT_EQ(st.st_mode & 0777, 0600U);
      EXPECT_TRUE(!something || st.st_ino != planted.st_ino) << "the planted entry was kept";
    } else {
      EXPECT_EQ(st.st_ino, planted.st_ino) << "the entry was replaced";
    }
  }
}

// A file planted by another user, who holds a lock on it for ever: the
// first callers replace it and then share the new one; nobody waits for
// the planter and no login is lost.
TEST_F(LockTest, ManyCallersReplaceAHeldForeignFileAndLoseNoLogin) {
  Clear();
  const pid_t planter = HoldForEver(kNobody);
  std::vector<pid_t> callers;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 8; ++i) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      wto_setTime(("user" + std::to_string(i)).c_str(), "10.0.0.1");
      std::_Exit(0);
    }
    callers.push_back(pid);
  }
  for (pid_t pid : callers) EXPECT_EQ(WaitBounded(pid, kBound), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4)) << "the callers waited for the planter";
  EXPECT_EQ(StoredNames().size(), 8U);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(wto_chkTime(("user" + std::to_string(i)).c_str(), "10.0.0.1"), WTO_ACTIVE);
  sandbox::Kill(planter, SIGKILL);
}

// ---- the lock file replaced while a caller waits --------------------------

// True once some process waits for a lock on the file with inode `ino` (a
// "->" line of /proc/locks).
bool SomeoneWaitsOn(ino_t ino) {
  std::ifstream locks("/proc/locks");
  const std::string file = ":" + std::to_string(ino) + " ";
  for (std::string line; std::getline(locks, line);)
    if (line.find("->") != std::string::npos && line.find(file) != std::string::npos) return true;
  return false;
}

// Polls `done` until it holds, or the caller has exited (then false; the
// caller is left to be reaped).
template <class Condition>
bool UntilOrExited(pid_t caller, Condition done) {
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(caller), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == caller)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// A holder removes the lock file and locks a new one at the path while a
// caller waits on the old: when the old lets go, the caller holds a lock
// nobody else will ever ask for, so it must take the new file's lock and
// wait for the holder, not change the table beside it.
TEST_F(LockTest, ALockOnAFileNoLongerAtThePathIsNotTheLock) {
  wto_delAllTime();
  Clear();
  cfgtree::UniqueFd old_file(::open(kLockFile, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  ASSERT_TRUE(old_file);
  ASSERT_EQ(lock_reg(old_file.Get(), F_SETLK, F_WRLCK, 0, SEEK_SET, 0), 0);
  struct stat old_st{};
  ASSERT_EQ(::fstat(old_file.Get(), &old_st), 0);
  const pid_t caller = ::fork();
  if (caller == 0) {
    wto_setTime("bob", "10.0.0.2");
    std::_Exit(0);
  }
  ASSERT_TRUE(UntilOrExited(caller, [&] { return SomeoneWaitsOn(old_st.st_ino); }))
      << "the caller did not wait for the lock";
  ASSERT_EQ(::unlink(kLockFile), 0);
  cfgtree::UniqueFd new_file(::open(kLockFile, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  ASSERT_TRUE(new_file);
  ASSERT_EQ(lock_reg(new_file.Get(), F_SETLK, F_WRLCK, 0, SEEK_SET, 0), 0);
  struct stat new_st{};
  ASSERT_EQ(::fstat(new_file.Get(), &new_st), 0);
  old_file.Reset();  // lets the caller have the old file's lock
  const bool waits = UntilOrExited(caller, [&] { return SomeoneWaitsOn(new_st.st_ino); });
  const std::vector<std::string> while_held = StoredNames();
  new_file.Reset();
  EXPECT_EQ(WaitBounded(caller, kBound), 0);
  EXPECT_TRUE(waits) << "the caller went on with the lock of a removed file";
  EXPECT_EQ(while_held, std::vector<std::string>{}) << "the table changed while the lock file was held";
  EXPECT_EQ(StoredNames(), std::vector<std::string>{"bob"});
}

// ---- the lock cannot be had ----------------------------------------------
// Every operation gives its failure result and the table stays as it was:
// alice (active), carol (timed out: a purge that ran would drop her).

struct Refused {
  const char* op;
  std::function<bool()> run;  // true when the result is the failure result
};

const std::vector<Refused>& RefusedCases() {
  static const std::vector<Refused> cases = {
      {"setTime", [] { wto_setTime("bob", "10.0.0.2"); return true; }},
      {"setTime of a known user", [] { wto_setTime("alice", "10.0.0.9"); return true; }},
      {"chkTime", [] { return wto_chkTime("alice", "10.0.0.1") == WTO_NOT_LOGGED_IN; }},
      {"chkTime of a timed-out user", [] { return wto_chkTime("carol", "10.0.0.3") == WTO_NOT_LOGGED_IN; }},
      {"getTime", [] { return wto_getTime("alice", "10.0.0.1") == -1; }},
      {"delTime", [] { wto_delTime("alice"); return true; }},
      {"delAllTime", [] { return wto_delAllTime() < 0; }},
      {"resetTime", [] { wto_resetTime(); return true; }},
      {"purge", [] { wto_delTimeoutNode(); return true; }},
  };
  return cases;
}

struct Condition {
  const char* what;
  std::function<void()> make;    // in the test, before the operations
  std::function<void()> undo;    // after them
  std::function<void()> child;   // in each operation's process, just before it
};

// Uses every descriptor the process may have; the connections to both
// trees are made first, so only the lock file is missing.
void UseEveryDescriptor() {
  init_xml_daemon();
  (void)wto_xml_get_int("/wto/count");
  (void)xml_get_int(WTO_IDLE_SETTING);
  const rlimit limit{64, 64};
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) std::_Exit(4);
  while (::open("/dev/null", O_RDONLY) >= 0) {
  }
  if (errno != EMFILE) std::_Exit(5);
}

void MountOverLockDir(const char* options, unsigned long flags) {
  ASSERT_EQ(::mount("tmpfs", "/run/lock", "tmpfs", flags, options), 0) << std::strerror(errno);
}

void FillLockDir() {
  MountOverLockDir("size=16k,nr_inodes=4,mode=1777", 0);
  for (int i = 0; i < 100; ++i) WriteFile("/run/lock/filler" + std::to_string(i), "");
  ASSERT_FALSE(std::filesystem::exists(kLockFile));
}

pid_t holder = -1;

const std::vector<Condition>& Conditions() {
  static const std::vector<Condition> cases = {
      {"the process is at its descriptor limit", [] {}, [] {}, UseEveryDescriptor},
      {"the lock folder is full", [] { Clear(); FillLockDir(); }, [] { ::umount2("/run/lock", MNT_DETACH); }, [] {}},
      {"the lock folder is read-only", [] { Clear(); MountOverLockDir("mode=1777", MS_RDONLY); },
       [] { ::umount2("/run/lock", MNT_DETACH); }, [] {}},
      {"a directory stands at the lock path", [] { Clear(); ASSERT_EQ(::mkdir(kLockFile, 0755), 0); }, Clear, [] {}},
      {"a holder never lets go", [] { holder = HoldForEver(0); }, [] { sandbox::Kill(holder, SIGKILL); }, [] {}},
  };
  return cases;
}

TEST_F(LockTest, WithoutTheLockEveryOperationGivesItsFailureResultInTime) {
  for (const auto& condition : Conditions()) {
    SCOPED_TRACE(condition.what);
    wto_delAllTime();
    const int32_t now = wto_get_uptime();
    PutItem(1, "alice", "10.0.0.1", now - 100);
    PutItem(2, "carol", "10.0.0.3", now - 1000);
    Set("/wto/count", "2");
    const std::string before = Dump();
    condition.make();
    // All at once: with a holder each waits for the bound.
    std::vector<pid_t> children;
    for (const auto& c : RefusedCases()) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        condition.child();
        const auto start = std::chrono::steady_clock::now();
        const bool right = c.run();
        const bool in_time = std::chrono::steady_clock::now() - start < std::chrono::milliseconds(6500);
        std::_Exit((right ? 0 : 1) | (in_time ? 0 : 2));
      }
      children.push_back(pid);
    }
    for (std::size_t i = 0; i < children.size(); ++i) {
      EXPECT_EQ(WaitBounded(children[i], kBound), 0)
          << RefusedCases()[i].op << " (1: not the failure result, 2: waited past the bound, -1: hung)";
    }
    condition.undo();
    EXPECT_EQ(Dump(), before) << "an operation changed the table without the lock";
    // Once the lock can be had again, the operations work.
    wto_setTime("bob", "10.0.0.2");
    EXPECT_EQ(StoredNames(), (std::vector<std::string>{"alice", "carol", "bob"}));
  }
}

}  // namespace
}  // namespace wto::test
