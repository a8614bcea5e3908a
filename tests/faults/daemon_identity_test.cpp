// Which daemon a pending change and a running operation belong to.
// Expected: the daemon putting its socket back (same process, table kept)
// keeps a change left half done, and the next holder completes it, from
// whichever pid or time namespace it runs in; a writer held up while its
// daemon is killed and another started writes nothing of the dead daemon's
// table into the new one, and its operation fails.
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>

#include "fault_daemon.hpp"

namespace wto::test {
namespace {

constexpr std::chrono::seconds kBound{20};

// A table of `users` records u1..uN that the library takes the whole-table
// way (its count is not as "%d" writes it): a change of it deletes "wto",
// then writes the count and every record.
void IrregularTable(int users) {
  TreeTest::Set("/wto/count", "0" + std::to_string(users));
  for (int i = 1; i <= users; ++i) TreeTest::PutItem(i, "u" + std::to_string(i), "10.0.0.1", wto_get_uptime());
}

std::vector<std::string> Users(int first, int last) {
  std::vector<std::string> names;
  for (int i = first; i <= last; ++i) names.push_back("u" + std::to_string(i));
  return names;
}

// Polls `done` until it holds or the bound passes.
bool Within(std::chrono::seconds bound, const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A change reads the daemon's mark once more after its requests
// (src/tree/daemon_identity.hpp).
constexpr long kCheck = 1;

// Runs `op` in a child after unshare(flags) (a boot-time offset of 200
// hours for a new time namespace): the child's own children are the ones
// in the new namespaces, so `op` forks whatever must run inside them.
int Launch(int flags, const std::function<int()>& op) {
  const pid_t launcher = ::fork();
  if (launcher < 0) return -1;
  if (launcher == 0) {
    if (::unshare(flags) != 0) std::_Exit(121);
    if ((flags & CLONE_NEWTIME) != 0) {
      const int fd = ::open("/proc/self/timens_offsets", O_WRONLY | O_CLOEXEC);
      const char offset[] = "boottime 720000 0";
      if (fd < 0 || ::write(fd, offset, sizeof offset - 1) != static_cast<ssize_t>(sizeof offset - 1)) std::_Exit(122);
      ::close(fd);
    }
    std::_Exit(op() & 0xff);
  }
  return WaitBounded(launcher, std::chrono::seconds(60));
}

// `op` in a grandchild inside the namespaces that unshare(flags) makes.
int Inside(int flags, const std::function<int()>& op) {
  return Launch(flags, [&] {
    const pid_t inner = ::fork();
    if (inner < 0) return 123;
    if (inner == 0) std::_Exit(op() & 0xff);
    return WaitBounded(inner, std::chrono::seconds(30));
  });
}

// The daemon's start time as a caller in a new time namespace reads it
// (field 22 of /proc/PID/stat), or "" when unreadable.
std::string StartTime(pid_t pid) {
  const std::string stat = sandbox::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  std::size_t at = stat.rfind(')');
  for (int field = 2; field < 22 && at != std::string::npos; ++field) at = stat.find(' ', at + 1);
  return at == std::string::npos ? "" : stat.substr(at + 1, stat.find(' ', at + 1) - at - 1);
}

// A login of u6 into a table of u1..u5 that the library takes the
// whole-table way, killed between its delete of "wto" and the count: the
// table is gone from the tree and the change is pending. The killed login
// runs in the namespaces that unshare(flags) makes.
void LeaveALoginHalfDone(int flags = 0) {
  IrregularTable(5);
  FaultyDaemonTest::SaveFixture();
  const auto login = [] {
    wto_setTime("u6", "10.0.0.6");
    return 0;
  };
  FaultyDaemonTest::Restore();
  ASSERT_EQ(FaultyDaemonTest::RunChild(login, "count", 0), 0);
  const long requests = FaultyDaemonTest::Seen();
  // The delete of "wto" is followed by the count and 6 records of 4 sets.
  FaultyDaemonTest::Restore();
  ASSERT_EQ(Launch(flags, [&] { return FaultyDaemonTest::RunChild(login, "kill", requests - kCheck - 4 * 6); }),
            128 + SIGKILL);
  ASSERT_FALSE(FaultyDaemonTest::Get("/wto").has_value()) << "the kill did not land between the delete and the count";
  ASSERT_TRUE(FaultyDaemonTest::IntentPending());
}

using DaemonIdentityTest = FaultyDaemonTest;

TEST_F(DaemonIdentityTest, ASocketPutBackKeepsTheChangeLeftHalfDone) {
  ASSERT_NO_FATAL_FAILURE(LeaveALoginHalfDone());

  const pid_t daemon = sandbox::DaemonPid(kPrivateSocket);
  struct stat old {};
  ASSERT_EQ(::stat(kPrivateSocket, &old), 0);
  ASSERT_TRUE(std::filesystem::remove(kPrivateSocket));
  ASSERT_TRUE(Within(kBound, [&] {
    struct stat now {};
    return ::stat(kPrivateSocket, &now) == 0 && S_ISSOCK(now.st_mode) && now.st_ino != old.st_ino;
  })) << "the daemon did not put its socket back";
  ASSERT_EQ(sandbox::DaemonPid(kPrivateSocket), daemon) << "another daemon serves the socket";

  EXPECT_GE(wto_getTime("u1", "10.0.0.1"), 0) << "the next holder lost the table";
  EXPECT_EQ(StoredNames(), Users(1, 6));
  EXPECT_FALSE(IntentPending());
}

// A login of u4 into a table of u1..u3, run by `login` in a child that is
// stopped while the daemon keeps its first write unanswered; meanwhile that
// daemon is killed and another caller starts a new one. Returns how the
// child ended once resumed. `counted`, the same login ending in 0, counts
// its requests first.
int HeldUpWhileItsDaemonIsReplaced(const std::function<int()>& counted, const std::function<int()>& login) {
  IrregularTable(3);
  FaultyDaemonTest::SaveFixture();
  FaultyDaemonTest::Restore();
  EXPECT_EQ(FaultyDaemonTest::RunChild(counted, "count", 0), 0);
  // Its first write, the delete of "wto", comes before the count and 4
  // records of 4 sets.
  const long first_write = FaultyDaemonTest::Seen() - kCheck - 1 - 4 * 4;
  FaultyDaemonTest::Restore();

  int go[2];
  if (::pipe2(go, O_CLOEXEC) != 0) return -1;
  const pid_t writer = ::fork();
  if (writer < 0) return -1;
  if (writer == 0) {
    ::close(go[1]);
    char start = 0;
    if (::read(go[0], &start, 1) != 1) std::_Exit(120);
    std::_Exit(login() & 0xff);
  }
  ::close(go[0]);
  // The old daemon keeps the delete unanswered: the writer has read the
  // table and waits on its first write when it is stopped.
  EXPECT_EQ(FaultyDaemonTest::Arm("mute", first_write, writer), 0);
  EXPECT_EQ(::write(go[1], "g", 1), 1);
  ::close(go[1]);
  EXPECT_TRUE(Within(kBound, [&] { return FaultyDaemonTest::Seen() >= first_write; }))
      << "the writer never sent its first write";
  EXPECT_EQ(::kill(writer, SIGSTOP), 0);
  int status = 0;
  EXPECT_EQ(::waitpid(writer, &status, WUNTRACED), writer);
  EXPECT_TRUE(WIFSTOPPED(status));

  const pid_t old = sandbox::DaemonPid(kPrivateSocket);
  EXPECT_GT(old, 0);
  sandbox::Kill(old, SIGKILL);
  EXPECT_TRUE(Within(kBound, [&] { return ::kill(old, 0) != 0; }));
  // Another caller starts a new daemon.
  EXPECT_EQ(init_xml_daemon(), 0);
  const pid_t fresh = sandbox::DaemonPid(kPrivateSocket);
  EXPECT_GT(fresh, 0);
  EXPECT_NE(fresh, old);

  EXPECT_EQ(::kill(writer, SIGCONT), 0);
  return WaitBounded(writer, std::chrono::seconds(30));
}

int LoginOfU4() {
  wto_setTime("u4", "10.0.0.4");
  return 0;
}

TEST_F(DaemonIdentityTest, AWriterHeldUpWhileItsDaemonIsReplacedWritesNothingIntoTheNewOne) {
  EXPECT_EQ(HeldUpWhileItsDaemonIsReplaced(LoginOfU4, LoginOfU4), 0);
  EXPECT_EQ(StoredNames(), std::vector<std::string>{}) << "the dead daemon's table landed in the new one";
  EXPECT_FALSE(Get("/wto").has_value());
  EXPECT_EQ(wto_chkTime("u3", "10.0.0.1"), WTO_NOT_LOGGED_IN);
  EXPECT_FALSE(IntentPending()) << "the record meant for the dead daemon was kept";
}

// The same writer's operation fails: nothing of it stands, so it is not
// reported as made, neither by the ...Result twin nor by wtoctl.
TEST_F(DaemonIdentityTest, AChangeTheNewDaemonDidNotTakeFails) {
  EXPECT_EQ(HeldUpWhileItsDaemonIsReplaced(LoginOfU4,
                                           [] { return wto_setTimeResult("u4", "10.0.0.4") == -EIO ? 0 : 1; }),
            0)
      << "the change was counted as made";
  EXPECT_EQ(StoredNames(), std::vector<std::string>{});

  const char* said = "/run/wtoctl-said.txt";
  const auto wtoctl_login = [said] {
    const int fd = ::open(said, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0 || ::dup2(fd, STDERR_FILENO) < 0) return 125;
    ::execl(WTOCTL, "wtoctl", "login", "u4", "10.0.0.4", static_cast<char*>(nullptr));
    return 126;
  };
  const int wtoctl = HeldUpWhileItsDaemonIsReplaced(wtoctl_login, wtoctl_login);
  EXPECT_EQ(wtoctl, 4) << sandbox::ReadFile(said);
  EXPECT_NE(sandbox::ReadFile(said).find("failed"), std::string::npos) << sandbox::ReadFile(said);
  EXPECT_EQ(StoredNames(), std::vector<std::string>{});
  EXPECT_FALSE(IntentPending());
}

// A change left half done from one time namespace, completed from the
// other: the daemon's start time differs between them, its mark does not.
TEST_F(DaemonIdentityTest, AChangeLeftHalfDoneIsCompletedAcrossTimeNamespaces) {
  const auto next_holder = [] { return wto_getTime("u1", "10.0.0.1") == -1 ? 1 : 0; };
  struct Direction {
    const char* what;
    int killed_in;  // unshare flags of the side left half done
    int completed_in;
  };
  for (const Direction& d : {Direction{"left in a shifted namespace", CLONE_NEWTIME, 0},
                             Direction{"completed in a shifted namespace", 0, CLONE_NEWTIME}}) {
    SCOPED_TRACE(d.what);
    ASSERT_NO_FATAL_FAILURE(LeaveALoginHalfDone(d.killed_in));
    const pid_t daemon = sandbox::DaemonPid(kPrivateSocket);
    const std::string here = StartTime(daemon);
    ASSERT_FALSE(here.empty());
    ASSERT_EQ(Inside(CLONE_NEWTIME, [&] { return StartTime(daemon) != here ? 0 : 1; }), 0)
        << "the namespace does not shift the daemon's start time";

    EXPECT_EQ(Inside(d.completed_in, next_holder), 0);
    EXPECT_EQ(StoredNames(), Users(1, 6)) << "the change left half done was dropped";
    EXPECT_FALSE(IntentPending());
  }
}

// A caller in another pid namespace that shares /run and /var/lock (a
// service in a container on the device) cannot see the daemon's pid; it
// logs in all the same, and completes a change left half done outside.
TEST_F(DaemonIdentityTest, ACallerInAnotherPidNamespaceLogsIn) {
  ASSERT_NO_FATAL_FAILURE(LeaveALoginHalfDone());

  const pid_t daemon = sandbox::DaemonPid(kPrivateSocket);
  EXPECT_EQ(Inside(CLONE_NEWPID, [daemon] {
              // Pid 1 of its namespace, which holds no daemon.
              if (::getpid() != 1 || ::kill(daemon, 0) == 0) return 2;
              return wto_setTimeResult("u7", "10.0.0.7") == 0 ? 0 : 1;
            }),
            0)
      << "a caller in another pid namespace was refused";
  EXPECT_EQ(StoredNames(), Users(1, 7));
  EXPECT_EQ(wto_chkTime("u7", "10.0.0.7"), WTO_ACTIVE);
  EXPECT_FALSE(IntentPending());
}

// A daemon whose start time cannot be read (/proc hidden from us) is
// told by its mark all the same: a fresh process logs in, and the table
// it read stays whole.
TEST_F(DaemonIdentityTest, ADaemonHiddenFromProcStillServes) {
  wto_setTime("alice", "10.0.0.1");
  const std::string stat_file = "/proc/" + std::to_string(sandbox::DaemonPid(kPrivateSocket)) + "/stat";
  ASSERT_EQ(::mount("/dev/null", stat_file.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
  // A forked child connects afresh: its parent's connection is not its.
  const int child = RunAs(0, [] {
    return wto_setTimeResult("bob", "10.0.0.2") == 0 && wto_chkTime("alice", "10.0.0.1") == WTO_ACTIVE;
  }, std::chrono::seconds(30));
  ASSERT_EQ(::umount2(stat_file.c_str(), MNT_DETACH), 0);
  EXPECT_EQ(child, 0) << "a daemon hidden from /proc was refused";
  EXPECT_EQ(StoredNames(), (std::vector<std::string>{"alice", "bob"}));
}

}  // namespace
}  // namespace wto::test
