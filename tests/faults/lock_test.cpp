// The table lock in a world-writable folder: whatever stands at
// /var/lock/wto.lock, whoever holds it and whatever the caller lacks, an
// operation either takes the lock or changes nothing and gives its failure
// result, and it never waits past the bound.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "cfgtree/unique_fd.hpp"
#include "fault_helpers.hpp"
#include "lock_queue.hpp"
#include "test_helpers.hpp"
#include "tree_fixture.hpp"

namespace wto::test {
namespace {

constexpr const char* kVictim = "/run/victim";
// The lock that serialises replacing the lock file, in a folder of root's.
constexpr const char* kEntryLock = "/run/wto-lock/entry";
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
  return HoldInChild(owner, [] {
    const int fd = ::open(kLockFile, O_RDWR | O_CREAT, 0644);
    return fd >= 0 && lock_reg(fd, F_SETLKW, F_WRLCK, 0, SEEK_SET, 0) == 0;
  });
}

// Makes a child (as `uid`) that holds the lock folder's flock until killed:
// anyone who may read the folder can.
pid_t HoldFolderForEver(uid_t uid) {
  return HoldInChild(uid, [] {
    const int fd = ::open("/var/lock", O_RDONLY | O_DIRECTORY);
    return fd >= 0 && ::flock(fd, LOCK_EX) == 0;
  });
}

int InChild(uid_t uid, const std::function<bool()>& body) { return RunAs(uid, body, kBound); }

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
  bool aside = false;  // a directory kept, under another name of the folder
};

void LinkTo(const char* target) { ASSERT_EQ(::symlink(target, kLockFile), 0); }
void SocketThere() {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", kLockFile);
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
}
void DirectoryOf(uid_t owner, bool with_content) {
  ASSERT_EQ(::mkdir(kLockFile, 0755), 0);
  if (with_content) WriteFile(std::string(kLockFile) + "/kept", "kept");
  ASSERT_EQ(::chown(kLockFile, owner, owner), 0);
}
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
      {"a socket", SocketThere, 0, true, true},
      {"an empty directory", [] { DirectoryOf(kOther, false); }, 0, true, true},
      {"a directory with a file in it", [] { DirectoryOf(kOther, true); }, 0, true, true, true},
      {"unprivileged: its own file", [] { FileOf(kNobody); }, kNobody, true, false},
      {"unprivileged: nothing", [] {}, kNobody, true, true},
      {"unprivileged: a file of another user", [] { FileOf(kOther); }, kNobody, false, false},
      {"unprivileged: a link of root", [] { LinkTo(kVictim); }, kNobody, false, false},
      {"unprivileged: a directory of another user", [] { DirectoryOf(kOther, false); }, kNobody, false, false},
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
    if (c.aside) {
      bool kept = false;
      for (const auto& entry : std::filesystem::directory_iterator("/var/lock")) {
        struct stat other{};
        kept |= ::lstat(entry.path().c_str(), &other) == 0 && other.st_ino == planted.st_ino &&
                ReadFile(entry.path() / "kept") == "kept";
      }
      EXPECT_TRUE(kept) << "the directory was not kept under another name";
    }
  }
}

// Another user has made, beforehand, the names a caller would move a
// directory aside to (names a pid and a count could tell): root moves the
// planted directory aside all the same and takes the lock.
TEST_F(LockTest, NamesTakenBeforehandDoNotKeepRootFromMovingADirectoryAside) {
  wto_delAllTime();
  Clear();
  DirectoryOf(kOther, true);
  struct stat planted{};
  ASSERT_EQ(::lstat(kLockFile, &planted), 0);
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  const pid_t caller = ::fork();
  if (caller == 0) {
    char byte = 0;
    if (::read(go[0], &byte, 1) != 1) std::_Exit(3);
    wto_setTime("bob", "10.0.0.2");
    std::_Exit(wto_chkTime("bob", "10.0.0.2") == WTO_ACTIVE ? 0 : 1);
  }
  ::close(go[0]);
  std::vector<std::string> taken;
  for (unsigned n = 0; n < 64; ++n) {
    taken.push_back("/var/lock/wto.lock.aside." + std::to_string(caller) + "." + std::to_string(n));
    ASSERT_EQ(::mkdir(taken.back().c_str(), 0755), 0);
    WriteFile(taken.back() + "/mine", "");
    ASSERT_EQ(::chown(taken.back().c_str(), kOther, kOther), 0);
  }
  ASSERT_EQ(::write(go[1], "g", 1), 1);
  ::close(go[1]);
  EXPECT_EQ(WaitBounded(caller, kBound), 0) << "root did not take the lock";
  struct stat st{};
  ASSERT_EQ(::lstat(kLockFile, &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode)) << "the planted directory still stands";
  for (const std::string& name : taken) EXPECT_TRUE(std::filesystem::exists(name + "/mine")) << name << " was replaced";
  bool kept = false;
  for (const auto& entry : std::filesystem::directory_iterator("/var/lock")) {
    struct stat other{};
    kept |= ::lstat(entry.path().c_str(), &other) == 0 && other.st_ino == planted.st_ino;
  }
  EXPECT_TRUE(kept) << "the directory was not kept under another name";
  for (const std::string& name : taken) std::filesystem::remove_all(name);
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

// A caller of the test build of the library, stopped at the lock points
// (src/login/lock/test_hooks.hpp) whose letters are in `points`: it writes a
// point's letter to `events` there and, at 'j' and 'h', waits for a byte
// on `go`.
struct Hooked {
  pid_t pid;
  int events;
  int go;
};

Hooked StartHooked(const char* user, const char* points) {
  int events[2];
  int go[2];
  EXPECT_EQ(::pipe(events), 0);
  EXPECT_EQ(::pipe(go), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(events[0]);
    ::close(go[1]);
    const std::string hook = std::to_string(events[1]) + " " + std::to_string(go[0]) + " " + points;
    ::setenv("WTO_LOCK_HOOK", hook.c_str(), 1);
    ::execl(LOCK_HOOKED_CALLER, LOCK_HOOKED_CALLER, user, static_cast<char*>(nullptr));
    std::_Exit(127);
  }
  ::close(events[1]);
  ::close(go[0]);
  return {pid, events[0], go[1]};
}

// The next point the caller reached, or 0 when it reached none in time.
char NextPoint(const Hooked& caller, std::chrono::milliseconds bound = kBound) {
  pollfd p{caller.events, POLLIN, 0};
  char point = 0;
  if (::poll(&p, 1, static_cast<int>(bound.count())) != 1 || ::read(caller.events, &point, 1) != 1) return 0;
  return point;
}

void Go(const Hooked& caller) { EXPECT_EQ(::write(caller.go, "g", 1), 1); }

// The first caller has judged the planted file and not yet removed it when
// the second comes: the second must not replace the file meanwhile (the
// first would then remove the second's fresh, locked file and lock a third:
// two holders). It waits for the first, which then holds the lock alone.
TEST_F(LockTest, ACallerBetweenJudgingAndRemovingLetsNoOtherReplaceTheFile) {
  // A caller that ended early must fail the test, not end it with SIGPIPE.
  const auto old_handler = ::signal(SIGPIPE, SIG_IGN);
  Clear();
  const pid_t planter = HoldForEver(kNobody);
  const Hooked first = StartHooked("first", "jh");
  ASSERT_EQ(NextPoint(first), 'j');
  const Hooked second = StartHooked("second", "wh");
  const char seen = NextPoint(second);
  Go(first);
  if (seen == 'h') {
    ADD_FAILURE() << "the second caller replaced the file while the first was about to remove it";
    EXPECT_NE(NextPoint(first), 'h') << "two callers hold the lock at once";
    Go(first);
    Go(second);
  } else {
    ASSERT_EQ(seen, 'w') << "the second caller did not wait for the first";
    ASSERT_EQ(NextPoint(first), 'h');
    Go(first);
    ASSERT_EQ(NextPoint(second), 'h') << "the second caller did not get the lock after the first";
    Go(second);
  }
  EXPECT_EQ(WaitBounded(first.pid, kBound), 0);
  EXPECT_EQ(WaitBounded(second.pid, kBound), 0);
  for (const int fd : {first.events, first.go, second.events, second.go}) ::close(fd);
  EXPECT_EQ(wto_chkTime("first", "10.0.0.1"), WTO_ACTIVE);
  EXPECT_EQ(wto_chkTime("second", "10.0.0.1"), WTO_ACTIVE);
  sandbox::Kill(planter, SIGKILL);
  ::signal(SIGPIPE, old_handler);
}

// Another user plants an entry at the lock path whenever the name is free
// (a directory or a file, by turns), as fast as it can. Root's checks
// still answer, each within the bounded wait.
TEST_F(LockTest, APlanterWhoKeepsCreatingEntriesFailsNoCheckOfRoot) {
  wto_setTime("alice", "10.0.0.1");
  const pid_t planter = ::fork();
  if (planter == 0) {
    if (::setresuid(kOther, kOther, kOther) != 0) std::_Exit(1);
    for (unsigned i = 0;; ++i) {
      if (i % 2 == 0) {
        (void)::mkdir(kLockFile, 0755);
      } else {
        const int fd = ::open(kLockFile, O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd >= 0) ::close(fd);
      }
    }
  }
  int failed = 0;
  for (int i = 0; i < 100; ++i) {
    Clear();  // the name is free again, as after a clean-up of the folder
    if (InChild(0, [] { return wto_chkTime("alice", "10.0.0.1") == WTO_ACTIVE; }) != 0) ++failed;
  }
  sandbox::Kill(planter, SIGKILL);
  EXPECT_EQ(failed, 0) << failed << " of 100 checks failed";
}

// ---- another user holds the lock folder's flock --------------------------
// Anyone may flock /var/lock for ever; the library's callers never ask for
// it, so it holds up nobody, and their replacing stays one at a time.

// A foreign file stands and another user holds the folder: root replaces
// the file without waiting for anything on the way and runs the operation.
TEST_F(LockTest, AUserHoldingTheLockFolderHoldsUpNoReplacement) {
  const auto old_handler = ::signal(SIGPIPE, SIG_IGN);
  wto_delAllTime();
  wto_setTime("alice", "10.0.0.1");
  Clear();
  FileOf(kOther);
  const pid_t folder_holder = HoldFolderForEver(kNobody);
  const Hooked caller = StartHooked("bob", "wh");
  EXPECT_EQ(NextPoint(caller), 'h') << "the caller waited on its way to the lock";
  Go(caller);
  EXPECT_EQ(WaitBounded(caller.pid, kBound), 0);
  for (const int fd : {caller.events, caller.go}) ::close(fd);
  sandbox::Kill(folder_holder, SIGKILL);
  EXPECT_EQ(StoredNames(), (std::vector<std::string>{"alice", "bob"}));
  struct stat st{};
  ASSERT_EQ(::lstat(kLockFile, &st), 0);
  EXPECT_EQ(st.st_uid, 0U) << "the foreign file was kept";
  ::signal(SIGPIPE, old_handler);
}

// While the first root caller is between judging the foreign file and
// removing it, the other root callers wait for it in the kernel's queue of
// the entry lock, whoever holds the folder; none judges the same file
// beside it. Then each in turn takes the lock on the first one's file.
TEST_F(LockTest, WhileAUserHoldsTheFolderOtherReplacersWaitForTheFirst) {
  const auto old_handler = ::signal(SIGPIPE, SIG_IGN);
  constexpr int kOthers = 4;
  wto_delAllTime();
  Clear();
  FileOf(kOther);
  const pid_t folder_holder = HoldFolderForEver(kNobody);
  const Hooked first = StartHooked("first", "jh");
  ASSERT_EQ(NextPoint(first), 'j');
  std::vector<Hooked> others;
  std::vector<pollfd> events;
  for (int i = 0; i < kOthers; ++i) {
    others.push_back(StartHooked(("other" + std::to_string(i)).c_str(), "jh"));
    events.push_back({others.back().events, POLLIN, 0});
  }
  // Each point reached is answered at once; a judgement before the first
  // went on is the fault.
  int judged = 0;
  std::vector<int> reached(kOthers, 0);
  const auto answer = [&](int timeout_ms) {
    if (::poll(events.data(), events.size(), timeout_ms) <= 0) return;
    for (int i = 0; i < kOthers; ++i) {
      char point = 0;
      if ((events[static_cast<std::size_t>(i)].revents & POLLIN) == 0 ||
          ::read(others[static_cast<std::size_t>(i)].events, &point, 1) != 1)
        continue;
      judged += point == 'j' ? 1 : 0;
      reached[static_cast<std::size_t>(i)] += point == 'h' ? 1 : 0;
      Go(others[static_cast<std::size_t>(i)]);
    }
  };
  struct stat entry{};
  bool all_wait = false;
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  while (!all_wait && judged == 0 && std::chrono::steady_clock::now() < deadline) {
    answer(2);
    all_wait = ::stat(kEntryLock, &entry) == 0 && WaitersOn(entry.st_ino) == kOthers;
  }
  EXPECT_TRUE(all_wait) << "the other callers did not all wait for the entry lock";
  EXPECT_EQ(judged, 0) << "a caller judged the file beside the first";
  Go(first);
  ASSERT_EQ(NextPoint(first), 'h');
  Go(first);
  EXPECT_EQ(WaitBounded(first.pid, kBound), 0);
  while (std::count(reached.begin(), reached.end(), 1) < kOthers && std::chrono::steady_clock::now() < deadline)
    answer(static_cast<int>(kBound.count() * 1000));
  EXPECT_EQ(judged, 0) << "a caller judged the file the first had made";
  for (const Hooked& other : others) {
    EXPECT_EQ(WaitBounded(other.pid, kBound), 0);
    ::close(other.events);
    ::close(other.go);
  }
  ::close(first.events);
  ::close(first.go);
  sandbox::Kill(folder_holder, SIGKILL);
  EXPECT_EQ(StoredNames().size(), static_cast<std::size_t>(kOthers + 1));
  EXPECT_EQ(wto_chkTime("first", "10.0.0.1"), WTO_ACTIVE);
  for (int i = 0; i < kOthers; ++i)
    EXPECT_EQ(wto_chkTime(("other" + std::to_string(i)).c_str(), "10.0.0.1"), WTO_ACTIVE);
  ::signal(SIGPIPE, old_handler);
}

// Rounds of 8 root logins at once while another user holds the folder and
// plants a file of its own whenever the name is free: every login reported
// made is in the table.
TEST_F(LockTest, RootCallersReplacingForeignFilesWhileAUserHoldsTheFolderLoseNoLogin) {
  const pid_t folder_holder = HoldFolderForEver(kNobody);
  const pid_t planter = ::fork();
  if (planter == 0) {
    if (::setresuid(kOther, kOther, kOther) != 0) std::_Exit(1);
    for (;;) {
      const int fd = ::open(kLockFile, O_WRONLY | O_CREAT | O_EXCL, 0644);
      if (fd >= 0) ::close(fd);
    }
  }
  for (int round = 0; round < 25; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    wto_delAllTime();
    std::vector<pid_t> callers;
    for (int i = 0; i < 8; ++i) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        const std::string user = "user" + std::to_string(i);
        std::_Exit(wto_setTimeResult(user.c_str(), "10.0.0.1") == 0 ? 0 : 1);
      }
      callers.push_back(pid);
    }
    std::vector<std::string> reported;
    for (int i = 0; i < 8; ++i) {
      const int status = WaitBounded(callers[static_cast<std::size_t>(i)], kBound);
      EXPECT_NE(status, -1);
      if (status == 0) reported.push_back("user" + std::to_string(i));
    }
    std::vector<std::string> stored = StoredNames();
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(stored, reported) << "a login reported made is not in the table";
    Clear();  // the name is free again, for the planter first
  }
  sandbox::Kill(planter, SIGKILL);
  sandbox::Kill(folder_holder, SIGKILL);
}

// What stands at the entry lock's folder decides whether root may replace
// a foreign file: a folder others may enter is put right first (nobody
// else can have made it, /run being root's alone), and a /run that others
// may write could lose the folder from under its holder, so nothing is
// replaced at all.
TEST_F(LockTest, TheEntryLockIsOneNoOtherUserCanTake) {
  const struct {
    const char* what;
    std::function<void()> make;
    std::function<void()> undo;
    bool replaced;
  } cases[] = {
      {"no folder", [] {}, [] {}, true},
      {"a folder of another user that anyone may enter",
       [] {
         ASSERT_EQ(::mkdir("/run/wto-lock", 0777), 0);
         ASSERT_EQ(::chmod("/run/wto-lock", 0777), 0);
         ASSERT_EQ(::chown("/run/wto-lock", kOther, kOther), 0);
       },
       [] {}, true},
      {"a /run that others may write", [] { ASSERT_EQ(::chmod("/run", 0777), 0); },
       [] { ASSERT_EQ(::chmod("/run", 0755), 0); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    wto_delAllTime();
    Clear();
    std::filesystem::remove_all("/run/wto-lock");
    FileOf(kOther);
    c.make();
    const int rc = InChild(0, [] { return wto_setTimeResult("bob", "10.0.0.2") == 0; });
    c.undo();
    struct stat file{};
    ASSERT_EQ(::lstat(kLockFile, &file), 0);
    EXPECT_EQ(file.st_uid, c.replaced ? 0U : kOther);
    EXPECT_EQ(rc, c.replaced ? 0 : 1);
    EXPECT_EQ(StoredNames(), c.replaced ? std::vector<std::string>{"bob"} : std::vector<std::string>{});
    struct stat folder{};
    if (c.replaced) {
      ASSERT_EQ(::stat("/run/wto-lock", &folder), 0);
      EXPECT_EQ(folder.st_uid, 0U);
      EXPECT_EQ(folder.st_mode & 0777, 0700U) << "others may enter the folder";
    }
  }
}

// ---- a second name of the lock file in use ---------------------------------

// The first caller holds the lock when another name is made for its file
// (anyone may, where protected_hardlinks is 0; the daemon's uid, whose file
// it is, may anyway): the next caller waits for the holder like for any,
// then replaces the file, and the table keeps both logins.
TEST_F(LockTest, ASecondNameOfTheLockFileInUseMakesNoSecondHolder) {
  const auto old_handler = ::signal(SIGPIPE, SIG_IGN);
  constexpr const char* kSecondName = "/var/lock/second-name";
  wto_delAllTime();
  Clear();
  std::filesystem::remove(kSecondName);
  const Hooked first = StartHooked("first", "h");
  ASSERT_EQ(NextPoint(first), 'h');
  struct stat held{};
  ASSERT_EQ(::lstat(kLockFile, &held), 0);
  ASSERT_EQ(::link(kLockFile, kSecondName), 0);
  const pid_t second = ::fork();
  if (second == 0) std::_Exit(wto_setTimeResult("second", "10.0.0.2") == 0 ? 0 : 1);
  const bool waits = UntilOrExited(second, [&] { return SomeoneWaitsOn(held.st_ino); });
  const std::vector<std::string> while_held = StoredNames();
  Go(first);
  EXPECT_EQ(WaitBounded(first.pid, kBound), 0);
  EXPECT_EQ(WaitBounded(second, kBound), 0);
  for (const int fd : {first.events, first.go}) ::close(fd);
  EXPECT_TRUE(waits) << "the second caller did not wait for the holder";
  EXPECT_EQ(while_held, std::vector<std::string>{}) << "the table changed while the lock was held";
  EXPECT_EQ(StoredNames(), (std::vector<std::string>{"first", "second"}));
  struct stat now{};
  ASSERT_EQ(::lstat(kLockFile, &now), 0);
  EXPECT_NE(now.st_ino, held.st_ino) << "the file with two names is still the lock";
  EXPECT_EQ(now.st_nlink, 1U);
  struct stat other{};
  ASSERT_EQ(::lstat(kSecondName, &other), 0);
  EXPECT_EQ(other.st_ino, held.st_ino) << "the other name was touched";
  std::filesystem::remove(kSecondName);
  ::signal(SIGPIPE, old_handler);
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
