// Starting the private daemon on demand, and the wrappers over it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cfgtreec.h"
#include "sandbox.hpp"
#include "trees.hpp"
#include "wto.h"

namespace wto::test {
namespace {

using sandbox::kPrivateSocket;

class DaemonStartTest : public ::testing::Test {
 protected:
  void SetUp() override { wto::sandbox::Reset(); }
};

int CountDaemons() { return wto::sandbox::CountProcesses("cfgtree"); }

TEST_F(DaemonStartTest, StartsTheDaemonOnDemand) {
  ASSERT_NE(::access(kPrivateSocket, F_OK), 0);
  EXPECT_EQ(init_xml_daemon(), 0);
  EXPECT_EQ(::access(kPrivateSocket, F_OK), 0);
  EXPECT_EQ(wto_xml_set_str("/a/b", "v"), 0);
  char buf[8];
  EXPECT_EQ(wto_xml_get_str("/a/b", sizeof buf, buf), 0);
  EXPECT_STREQ(buf, "v");
  EXPECT_EQ(init_xml_daemon(), 0);
  EXPECT_EQ(CountDaemons(), 1);
}

// The sockets this process has open, as /proc names them ("socket:[INODE]").
std::set<std::string> OpenSockets() {
  std::set<std::string> sockets;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (!error && target.rfind("socket:", 0) == 0) sockets.insert(target);
  }
  return sockets;
}

// While the daemon serves, a call only looks at the connection it keeps to
// the daemon: it never connects again, so the daemon sees no connection per
// call and the caller's descriptors stay as they were.
TEST_F(DaemonStartTest, AServingDaemonIsSeenOnTheConnectionKept) {
  ASSERT_EQ(init_xml_daemon(), 0);
  const std::set<std::string> kept = OpenSockets();
  ASSERT_FALSE(kept.empty());
  for (int i = 0; i < 20; ++i) ASSERT_EQ(init_xml_daemon(), 0);
  EXPECT_EQ(OpenSockets(), kept) << "a call connected again although the daemon served";
  EXPECT_EQ(CountDaemons(), 1);
}

TEST_F(DaemonStartTest, ReplacesAStaleSocket) {
  // A socket file with no listener, as a killed daemon leaves it.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", kPrivateSocket);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
  ASSERT_EQ(::access(kPrivateSocket, F_OK), 0);
  EXPECT_EQ(init_xml_daemon(), 0);
  EXPECT_EQ(wto_xml_set_int("/n", 7), 0);
  EXPECT_EQ(wto_xml_get_int("/n"), 7);
}

TEST_F(DaemonStartTest, RecoversWhenTheDaemonIsKilledBetweenOperations) {
  wto_setTime("alice", "10.0.0.1");
  EXPECT_GE(wto_getTime("alice", "10.0.0.1"), 0);
  wto::sandbox::Kill(wto::sandbox::DaemonPid(kPrivateSocket), SIGKILL);
  // The table was in the dead daemon's memory; the next operation starts a
  // new one and finds no record, as after a reboot.
  EXPECT_EQ(wto_getTime("alice", "10.0.0.1"), -1);
  wto_setTime("bob", "10.0.0.2");
  EXPECT_GE(wto_getTime("bob", "10.0.0.2"), 0);
  EXPECT_EQ(CountDaemons(), 1);
}

TEST_F(DaemonStartTest, ConcurrentFirstCallersLeaveOneDaemon) {
  std::vector<pid_t> children;
  for (int i = 0; i < 8; ++i) {
    const pid_t pid = ::fork();
    if (pid == 0) std::_Exit(init_xml_daemon() == 0 && wto_xml_set_int("/x", i) == 0 ? 0 : 1);
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_EQ(sandbox::ExitCode(status), 0);
  }
  // The losers of the race (each still a shell, or a cfgtree that finds
  // the socket served) end by themselves: wait until the sandbox holds
  // only its init, this test and the daemon that serves.
  const pid_t serving = sandbox::DaemonPid(kPrivateSocket);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (bool others = true; others && std::chrono::steady_clock::now() < deadline;) {
    others = false;
    for (const pid_t pid : sandbox::Processes()) {
      if (pid == 1 || pid == ::getpid() || pid == serving) continue;
      others = true;
      sandbox::WaitGone(pid, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
    }
  }
  EXPECT_EQ(CountDaemons(), 1);
  EXPECT_EQ(init_xml_daemon(), 0);
}

TEST_F(DaemonStartTest, GivesUpWithinItsBoundWithoutCfgtree) {
  const std::string saved = std::getenv("PATH");
  ::setenv("PATH", "/nonexistent", 1);
  const auto start = std::chrono::steady_clock::now();
  const int rc = init_xml_daemon();
  wto_setTime("alice", "10.0.0.1");
  const int code = wto_chkTime("alice", "10.0.0.1");
  const auto took = std::chrono::steady_clock::now() - start;
  ::setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(code, WTO_NO_SETTING) << "no platform tree either";
  EXPECT_LT(took, std::chrono::seconds(20)) << "three bounded waits, not a hang";
}

TEST_F(DaemonStartTest, DaemonDoesNotHoldTheCallersOutput) {
  // A caller whose output is a pipe must see end-of-file when it exits,
  // although the daemon it started lives on.
  int status = 0;
  const std::string out = wto::sandbox::Run("wtoctl login alice 10.0.0.1; echo done", &status);
  EXPECT_EQ(out, "alice logged in from 10.0.0.1\ndone\n");
  EXPECT_EQ(status, 0);
}

TEST_F(DaemonStartTest, ForkedChildKeepsItsOwnDescriptors) {
  wto_setTime("alice", "10.0.0.1");  // the parent holds a probe and a connection
  const pid_t child = ::fork();
  if (child == 0) {
    // A child that daemonises: every inherited descriptor closed, then its
    // own files opened on the lowest numbers.
    ::close_range(3, ~0U, 0);
    for (int i = 0; i < 8; ++i) ::open("/dev/null", O_RDONLY);
    const bool seen = wto_getTime("alice", "10.0.0.1") >= 0;
    char target[64] = {};
    for (int fd = 3; fd < 11; ++fd) {
      const std::string link = "/proc/self/fd/" + std::to_string(fd);
      if (::readlink(link.c_str(), target, sizeof target - 1) < 0 || std::string(target) != "/dev/null")
        std::_Exit(10 + fd);
    }
    std::_Exit(seen ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(sandbox::ExitCode(status), 0) << "2: the child lost the table; 10+N: descriptor N is no longer its own";
}

TEST_F(DaemonStartTest, UnreachableForOtherReasonsStartsNothing) {
  ASSERT_EQ(init_xml_daemon(), 0);
  const pid_t daemon = wto::sandbox::DaemonPid(kPrivateSocket);
  // Out of descriptors: starting another daemon would not help, so the call
  // fails at once instead of waiting out its bound.
  const pid_t child = ::fork();
  if (child == 0) {
    ::close_range(3, ~0U, 0);  // drop the probe: the next call must connect
    rlimit none{3, 3};
    ::setrlimit(RLIMIT_NOFILE, &none);
    const auto start = std::chrono::steady_clock::now();
    const int rc = init_xml_daemon();
    const bool quick = std::chrono::steady_clock::now() - start < std::chrono::seconds(2);
    std::_Exit(rc == -1 && quick ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(sandbox::ExitCode(status), 0);
  EXPECT_EQ(wto::sandbox::DaemonPid(kPrivateSocket), daemon) << "the serving daemon was replaced";
  EXPECT_EQ(CountDaemons(), 1);
}

TEST(WrapperTest, GetStrWithNoRoomTouchesNothing) {
  char buf[4] = {'k', 'e', 'e', 'p'};
  EXPECT_LT(wto_xml_get_str("/anything", 0, buf), 0);
  EXPECT_LT(wto_xml_get_str("/anything", -5, buf), 0);
  EXPECT_EQ(std::string(buf, 4), "keep");
}

TEST_F(DaemonStartTest, GetStrClearsAndCutsTheBuffer) {
  ASSERT_EQ(init_xml_daemon(), 0);
  ASSERT_EQ(wto_xml_set_str("/s", "abcdef"), 0);
  char buf[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(wto_xml_get_str("/s", sizeof buf, buf), 0);
  EXPECT_STREQ(buf, "abc");
  std::memset(buf, 'x', sizeof buf);
  EXPECT_LT(wto_xml_get_str("/missing", sizeof buf, buf), 0);
  EXPECT_EQ(std::string(buf, 4), std::string(4, '\0')) << "a failed read leaves the buffer cleared";
}

TEST_F(DaemonStartTest, GetIntReadsBase10AndZeroOnFailure) {
  ASSERT_EQ(init_xml_daemon(), 0);
  const struct {
    const char* text;
    int expected;
  } cases[] = {{"42", 42}, {"  -17", -17}, {"+8x", 8}, {"0x10", 0}, {"abc", 0}, {"", 0},
               // Past the 32 bits: the nearer end, whatever the width of long.
               {"2147483648", INT32_MAX}, {"4294967297", INT32_MAX}, {"99999999999999999999", INT32_MAX},
               {"-2147483649", INT32_MIN}, {"-4294967297", INT32_MIN}};
  for (const auto& c : cases) {
    ASSERT_EQ(wto_xml_set_str("/n", c.text), 0);
    EXPECT_EQ(wto_xml_get_int("/n"), c.expected) << c.text;
  }
  EXPECT_EQ(wto_xml_get_int("/missing"), 0);
  EXPECT_EQ(wto_xml_set_int("/m", -2147483647 - 1), 0);
  EXPECT_EQ(wto_xml_get_int("/m"), -2147483647 - 1);
}

TEST_F(DaemonStartTest, FileWrappersDumpAndReload) {
  ASSERT_EQ(init_xml_daemon(), 0);
  ASSERT_EQ(wto_xml_set_str("/wto/count", "1"), 0);
  ASSERT_EQ(wto_xml_write_file("/run/saved.xml"), 0);
  ASSERT_EQ(wto_xml_del("wto"), 0);
  EXPECT_EQ(wto_xml_read_file("/run/saved.xml"), 0);
  EXPECT_EQ(wto_xml_get_int("/wto/count"), 1);
  EXPECT_LT(wto_xml_read_file("/run/missing.xml"), 0);
  EXPECT_EQ(wto_xml_get_int("/wto/count"), 1);
}

// ---- the start command's PATH and environment ------------------------------

constexpr uid_t kUser = 1000;
constexpr const char* kRan = "/run/fake-cfgtree-ran";

// A folder (and the folders it needs) as `owner` with `mode`, holding a
// cfgtree that only leaves a mark; false where this sandbox cannot give
// files away (a user namespace maps no other uid).
bool PlantFakeCfgtree(const std::string& folder, uid_t owner, mode_t mode) {
  std::filesystem::create_directories(folder);
  if (::chown(folder.c_str(), owner, owner) != 0 || ::chmod(folder.c_str(), mode) != 0) return false;
  const std::string program = folder + "/cfgtree";
  std::ofstream(program) << "#!/bin/sh\ntouch " << kRan << "\n";
  return ::chown(program.c_str(), owner, owner) == 0 && ::chmod(program.c_str(), 0755) == 0;
}

class StartPathTest : public DaemonStartTest {
 protected:
  void SetUp() override {
    DaemonStartTest::SetUp();
    saved_ = std::getenv("PATH");
  }
  void TearDown() override { ::setenv("PATH", saved_.c_str(), 1); }
  std::string saved_;
};

TEST_F(StartPathTest, APrivilegedCallerNeverRunsACfgtreeThatAUserMayChange) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, the privileged caller";
  if (!PlantFakeCfgtree("/run/wto-test/user-bin", kUser, 0755)) GTEST_SKIP() << "this sandbox cannot give files to uid " << kUser;
  // Root's folder inside the user's: the user may replace it.
  ASSERT_TRUE(PlantFakeCfgtree("/run/wto-test/user-parent", kUser, 0755));
  ASSERT_TRUE(PlantFakeCfgtree("/run/wto-test/user-parent/bin", 0, 0755));
  ASSERT_TRUE(PlantFakeCfgtree("/run/wto-test/group-bin", 0, 0775));
  ASSERT_TRUE(PlantFakeCfgtree("/run/wto-test/other-bin", 0, 01777));
  ASSERT_TRUE(PlantFakeCfgtree("/run/wto-test/other-bin/user-bin", kUser, 0755));
  std::filesystem::create_directories("/run/wto-test/root-bin");
  std::filesystem::remove("/run/wto-test/root-bin/user");
  std::filesystem::create_symlink("/run/wto-test/user-bin", "/run/wto-test/root-bin/user");
  const struct {
    const char* what;
    const char* folder;
  } cases[] = {
      {"a folder of the user's", "/run/wto-test/user-bin"},
      {"a folder of root's in a folder of the user's", "/run/wto-test/user-parent/bin"},
      {"a folder its group may write", "/run/wto-test/group-bin"},
      {"a folder anyone may write (sticky)", "/run/wto-test/other-bin"},
      {"a folder of the user's in a sticky one", "/run/wto-test/other-bin/user-bin"},
      {"a link of root's to a folder of the user's", "/run/wto-test/root-bin/user"},
      {"a relative entry", "."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(kRan);
    ::chdir(c.folder[0] == '.' ? "/run/wto-test/user-bin" : "/");
    // Before the build's own folder: the trusted one is taken.
    wto::sandbox::Reset();
    ::setenv("PATH", (std::string(c.folder) + ":" + saved_).c_str(), 1);
    EXPECT_EQ(init_xml_daemon(), 0) << wto_lastError();
    EXPECT_FALSE(std::filesystem::exists(kRan)) << "the fake cfgtree ran";
    // Alone: refused, and the reason said.
    wto::sandbox::Reset();
    ::setenv("PATH", c.folder, 1);
    EXPECT_EQ(init_xml_daemon(), -1);
    EXPECT_FALSE(std::filesystem::exists(kRan)) << "the fake cfgtree ran";
    EXPECT_NE(std::string(wto_lastError()).find("no folder of PATH"), std::string::npos) << wto_lastError();
    EXPECT_EQ(wto_setTimeResult("alice", "10.0.0.1"), -EIO);
    EXPECT_NE(std::string(wto_lastError()).find("cfgtree"), std::string::npos) << "the operation keeps the reason";
  }
  ::chdir("/");
}

// A checkout in /tmp: root's folder below a sticky folder anyone may
// write, which the sticky bit keeps from being renamed or removed by others.
TEST_F(StartPathTest, RootsFolderInAStickyFolderIsTrusted) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, the owner of the folder below the sticky one";
  std::filesystem::create_directories("/run/wto-test/sticky/bin");
  ASSERT_EQ(::chmod("/run/wto-test/sticky", 01777), 0);
  ASSERT_EQ(::chmod("/run/wto-test/sticky/bin", 0755), 0);
  const std::string daemon = "/run/wto-test/sticky/bin/cfgtree";
  std::filesystem::remove(daemon);
  std::filesystem::copy_file(wto::sandbox::ReachableProgram("cfgtree"), daemon);
  ASSERT_EQ(::chmod(daemon.c_str(), 0755), 0);
  wto::sandbox::Reset();
  ::setenv("PATH", "/run/wto-test/sticky/bin", 1);
  EXPECT_EQ(init_xml_daemon(), 0) << wto_lastError();
}

TEST_F(StartPathTest, TheDaemonGetsOnlyThePathOfTrustedFolders) {
  const struct {
    const char* name;
    const char* value;
  } caller[] = {{"LD_LIBRARY_PATH", "/run/wto-test/user-bin"}, {"LD_AUDIT", "/run/none.so"}, {"IFS", "c"},
                {"ENV", "/run/env.sh"}, {"BASH_ENV", "/run/env.sh"}, {"WTO_CALLER", "1"}};
  for (const auto& variable : caller) ::setenv(variable.name, variable.value, 1);
  ::setenv("PATH", ("relative:/run/nonexistent:" + saved_).c_str(), 1);
  const int rc = init_xml_daemon();
  for (const auto& variable : caller) ::unsetenv(variable.name);
  ASSERT_EQ(rc, 0) << wto_lastError();
  EXPECT_STREQ(wto_lastError(), "");
  const pid_t daemon = wto::sandbox::DaemonPid(kPrivateSocket);
  ASSERT_GT(daemon, 0);
  std::ifstream in("/proc/" + std::to_string(daemon) + "/environ");
  std::vector<std::string> environment;
  std::string path;
  for (std::string entry; std::getline(in, entry, '\0');) {
    // The shell adds its working folder.
    if (entry.rfind("PWD=", 0) == 0) continue;
    if (entry.rfind("PATH=", 0) == 0) path = entry;
    environment.push_back(entry);
  }
  ASSERT_EQ(environment.size(), 1u) << "the caller's environment reached the daemon: " << environment.back();
  EXPECT_EQ(path.rfind("PATH=/", 0), 0u) << path;
  EXPECT_EQ(path.find("relative"), std::string::npos) << path;
  EXPECT_EQ(path.find("nonexistent"), std::string::npos) << path;
}

TEST(NoOpTest, SocketEntryPointsDoNothing) {
  wto::sandbox::Reset();
  create_wto_xml_socket();
  destroy_wto_xml_socket();
  EXPECT_NE(::access(kPrivateSocket, F_OK), 0) << "they must not start the daemon";
}

}  // namespace
}  // namespace wto::test
