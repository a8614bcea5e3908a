// Which daemon a pending change and a running operation belong to.
// Expected: the daemon putting its socket back (same process, table kept)
// keeps a change left half done, and the next holder completes it; a
// writer held up while its daemon is killed and another started writes
// nothing of the dead daemon's table into the new one.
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

using DaemonIdentityTest = FaultyDaemonTest;

TEST_F(DaemonIdentityTest, ASocketPutBackKeepsTheChangeLeftHalfDone) {
  IrregularTable(5);
  SaveFixture();
  const auto login = [] {
    wto_setTime("u6", "10.0.0.6");
    return 0;
  };
  Restore();
  ASSERT_EQ(RunChild(login, "count", 0), 0);
  const long requests = Seen();
  // The delete of "wto" is followed by the count and 6 records of 4 sets:
  // killed at the count, the table is gone from the tree.
  Restore();
  ASSERT_EQ(RunChild(login, "kill", requests - 4 * 6), 128 + SIGKILL);
  ASSERT_FALSE(Get("/wto").has_value()) << "the kill did not land between the delete and the count";
  ASSERT_TRUE(IntentPending());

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

TEST_F(DaemonIdentityTest, AWriterHeldUpWhileItsDaemonIsReplacedWritesNothingIntoTheNewOne) {
  IrregularTable(3);
  SaveFixture();
  const auto login = [] {
    wto_setTime("u4", "10.0.0.4");
    return 0;
  };
  Restore();
  ASSERT_EQ(RunChild(login, "count", 0), 0);
  // Its first write, the delete of "wto", comes before the count and 4
  // records of 4 sets.
  const long first_write = Seen() - 1 - 4 * 4;
  Restore();

  int go[2];
  ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    ::close(go[1]);
    char start = 0;
    if (::read(go[0], &start, 1) != 1) std::_Exit(120);
    std::_Exit(login());
  }
  ::close(go[0]);
  // The old daemon keeps the delete unanswered: the writer has read the
  // table and waits on its first write when it is stopped.
  ASSERT_EQ(Arm("mute", first_write, writer), 0);
  ASSERT_EQ(::write(go[1], "g", 1), 1);
  ::close(go[1]);
  ASSERT_TRUE(Within(kBound, [&] { return Seen() >= first_write; })) << "the writer never sent its first write";
  ASSERT_EQ(::kill(writer, SIGSTOP), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(writer, &status, WUNTRACED), writer);
  ASSERT_TRUE(WIFSTOPPED(status));

  const pid_t old = sandbox::DaemonPid(kPrivateSocket);
  ASSERT_GT(old, 0);
  sandbox::Kill(old, SIGKILL);
  ASSERT_TRUE(Within(kBound, [&] { return ::kill(old, 0) != 0; }));
  // Another caller starts a new daemon.
  ASSERT_EQ(init_xml_daemon(), 0);
  const pid_t fresh = sandbox::DaemonPid(kPrivateSocket);
  ASSERT_GT(fresh, 0);
  ASSERT_NE(fresh, old);

  ASSERT_EQ(::kill(writer, SIGCONT), 0);
  EXPECT_EQ(WaitBounded(writer, std::chrono::seconds(30)), 0);
  EXPECT_EQ(StoredNames(), std::vector<std::string>{}) << "the dead daemon's table landed in the new one";
  EXPECT_FALSE(Get("/wto").has_value());
  EXPECT_EQ(wto_chkTime("u3", "10.0.0.1"), WTO_NOT_LOGGED_IN);
  EXPECT_FALSE(IntentPending()) << "the record meant for the dead daemon was kept";
}

// The client's side of it: a pinned socket whose daemon was replaced.
// Expected: -ESTALE and a reason, nothing sent, until the pin ends; the
// pin tells the daemon's pid.
TEST_F(DaemonIdentityTest, APinnedSocketNeverReachesAnotherDaemon) {
  long long pid = 0;
  unsigned long long start = 0;
  ASSERT_EQ(cfgtreec_pin(kPrivateSocket, &pid, &start), 0);
  const pid_t old = sandbox::DaemonPid(kPrivateSocket);
  EXPECT_EQ(pid, old);
  EXPECT_GT(start, 0U);
  EXPECT_EQ(cfgtreec_set(kPrivateSocket, 0, "/pinned", "old"), 0) << "the pinned daemon itself is served";
  sandbox::Kill(old, SIGKILL);
  ASSERT_TRUE(Within(kBound, [&] { return ::kill(old, 0) != 0; }));
  // A daemon started by another process.
  const pid_t starter = ::fork();
  ASSERT_GE(starter, 0);
  if (starter == 0) std::_Exit(init_xml_daemon() == 0 ? 0 : 1);
  ASSERT_EQ(WaitBounded(starter, std::chrono::seconds(30)), 0);
  const pid_t fresh = sandbox::DaemonPid(kPrivateSocket);
  ASSERT_NE(fresh, old);

  EXPECT_EQ(cfgtreec_set(kPrivateSocket, 0, "/pinned", "new"), -ESTALE);
  EXPECT_NE(std::string(cfgtreec_last_error()).find("not the one"), std::string::npos) << cfgtreec_last_error();
  cfgtreec_unpin(kPrivateSocket);
  EXPECT_FALSE(Get("/pinned").has_value()) << "the refused set reached the new daemon";
  EXPECT_EQ(cfgtreec_pin(kPrivateSocket, &pid, &start), 0);
  EXPECT_EQ(pid, fresh);
  cfgtreec_unpin(kPrivateSocket);
}

// A daemon whose start time cannot be read (/proc hidden from us) has an
// identity any later daemon could share: a fresh connection to it is not
// pinned, and an operation then fails and changes nothing.
TEST_F(DaemonIdentityTest, ADaemonOfUnknownIdentityIsNeverPinned) {
  wto_setTime("alice", "10.0.0.1");
  const std::string before = Dump();
  const std::string stat_file = "/proc/" + std::to_string(sandbox::DaemonPid(kPrivateSocket)) + "/stat";
  ASSERT_EQ(::mount("/dev/null", stat_file.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
  // A forked child connects afresh: its parent's connection is not its.
  const int child = RunAs(0, [] {
    long long pid = 0;
    unsigned long long start = 0;
    if (cfgtreec_pin(kPrivateSocket, &pid, &start) != -ESRCH) return false;
    wto_setTime("bob", "10.0.0.2");
    return wto_chkTime("alice", "10.0.0.1") == WTO_NOT_LOGGED_IN;
  }, std::chrono::seconds(30));
  ASSERT_EQ(::umount2(stat_file.c_str(), MNT_DETACH), 0);
  EXPECT_EQ(child, 0) << "a daemon of unknown identity was pinned";
  EXPECT_EQ(Dump(), before) << "an operation changed the table without a pin";
  EXPECT_EQ(wto_chkTime("alice", "10.0.0.1"), WTO_ACTIVE);
}

}  // namespace
}  // namespace wto::test
