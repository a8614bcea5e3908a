// The daemon's socket path in other hands: removed, replaced, taken over by
// another daemon; callers, the library among them, find their way back.
#include <gtest/gtest.h>

#include <signal.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "cfgtreec.h"
#include "wto.h"

#include "hostile_support.hpp"

namespace wto::test::platform {

using namespace ::cfgtree;  // the daemon's internals under test

namespace {

struct PathChange {
  const char* what;
  std::function<void()> change;
  bool other_daemon;  // another daemon takes the path over: this one leaves
};

class HostileSocketPath : public Hostile, public ::testing::WithParamInterface<PathChange> {};

TEST_P(HostileSocketPath, PutBackWithTheTreeOrLeftToAnotherDaemon) {
  const PathChange& p = GetParam();
  // A library client with its connection cached from before.
  char buf[8] = {};
  ASSERT_EQ(cfgtreec_get_wb(kSock.c_str(), 0, "/kept", buf, sizeof buf), 0);
  pid_t other = -1;
  if (p.other_daemon) {
    // Held still, so that the other daemon surely comes first.
    ASSERT_EQ(::kill(pid_, SIGSTOP), 0);
    p.change();
    other = sandbox::StartDaemon("cfg", kSock);
    ASSERT_EQ(Ask(kSock, wire::Op::kSet, "/kept", "yes").status, 0);
    ASSERT_EQ(::kill(pid_, SIGCONT), 0);
  } else {
    p.change();
  }
  // Within two seconds: the daemon looks twice a second.
  bool done = false;
  const auto deadline = Clock::now() + milliseconds(2000);
  while (!done && Clock::now() < deadline) {
    done = p.other_daemon ? ::waitpid(pid_, nullptr, WNOHANG) == pid_ : FreshGet().value == "yes";
    if (!done) std::this_thread::sleep_for(milliseconds(10));
  }
  EXPECT_TRUE(done) << (p.other_daemon ? "the displaced daemon did not leave" : "the socket was not put back");
  EXPECT_EQ(sandbox::DaemonPid(kSock), p.other_daemon ? other : pid_);
  struct stat st {};
  ASSERT_EQ(::lstat(kSock.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  ExpectFreshClientServed(kSock);
  // The library reaches the daemon that serves the path.
  std::memset(buf, 0, sizeof buf);
  EXPECT_EQ(cfgtreec_get_wb(kSock.c_str(), 0, "/kept", buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "yes");
  EXPECT_EQ(cfgtreec_set(kSock.c_str(), 0, "/after", "1"), 0);
  EXPECT_EQ(FreshGet().value, "yes");
}

void BindDeadSocket(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, HostileSocketPath,
    ::testing::Values(
        PathChange{"removed", [] { std::filesystem::remove(kSock); }, false},
        PathChange{"replaced by a file",
                   [] {
                     std::filesystem::remove(kSock);
                     WriteFile(kSock, "not a socket");
                   },
                   false},
        PathChange{"replaced by a directory",
                   [] {
                     std::filesystem::remove(kSock);
                     std::filesystem::create_directory(kSock);
                   },
                   false},
        PathChange{"replaced by another socket",
                   [] {
                     std::filesystem::remove(kSock);
                     BindDeadSocket(kSock);
                   },
                   false},
        PathChange{"removed with its pid file",
                   [] {
                     std::filesystem::remove(kSock);
                     std::filesystem::remove(kSock + ".pid");
                   },
                   false},
        PathChange{"taken over by another daemon",
                   [] {
                     std::filesystem::remove(kSock);
                     std::filesystem::remove(kSock + ".pid");
                   },
                   true}),
    TestName<PathChange>);

// A library process that comes after the socket was removed finds the
// daemon it put back, with the login table, and starts no other.
TEST(HostileSocketPathLibrary, ALaterCallerFindsTheTableOfTheSameDaemon) {
  sandbox::Reset();
  const std::string socket = WTO_XML_SOCKET;
  wto_setTime("alice", "10.0.0.1");
  const pid_t daemon = sandbox::DaemonPid(socket);
  ASSERT_GT(daemon, 0);
  ASSERT_TRUE(std::filesystem::remove(socket));
  const pid_t later = ::fork();
  ASSERT_GE(later, 0);
  if (later == 0) std::_Exit(wto_getTime("alice", "10.0.0.1") >= 0 ? 0 : 1);
  int status = -1;
  ASSERT_EQ(::waitpid(later, &status, 0), later);
  EXPECT_EQ(sandbox::ExitCode(status), 0) << "the later caller lost the table";
  EXPECT_EQ(sandbox::DaemonPid(socket), daemon);
  for (int i = 0; i < 100 && sandbox::CountProcesses("cfgtree") > 1; ++i) std::this_thread::sleep_for(milliseconds(10));
  EXPECT_EQ(sandbox::CountProcesses("cfgtree"), 1);
}

// Another user in the socket's folder: the folder itself, or the pid file.
constexpr uid_t kSquatter = 65534;
const std::string kFolder = "/run/shared";
const std::string kFolderSock = kFolder + "/s.sock";

void MakeFolder(mode_t mode, uid_t owner = 0) {
  std::filesystem::create_directory(kFolder);
  ASSERT_EQ(::chown(kFolder.c_str(), owner, owner), 0);
  ASSERT_EQ(::chmod(kFolder.c_str(), mode), 0);
}

// A process that creates the pid file (as `uid`), locks it, writes its
// pid and holds on until the test ends.
class PidFileHolder {
 public:
  explicit PidFileHolder(uid_t uid) {
    int ready[2];
    int hold[2];
    if (::pipe(ready) != 0 || ::pipe(hold) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(hold[1]);
      if (uid != 0 && (::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0)) std::_Exit(10);
      const int fd = ::open((kFolderSock + ".pid").c_str(), O_RDWR | O_CREAT, 0644);
      if (fd < 0 || ::flock(fd, LOCK_EX) != 0) std::_Exit(11);
      const std::string pid = std::to_string(::getpid()) + "\n";
      (void)!::write(fd, pid.data(), pid.size());
      char byte = 'r';
      (void)!::write(ready[1], &byte, 1);
      (void)!::read(hold[0], &byte, 1);
      std::_Exit(0);
    }
    ::close(ready[1]);
    ::close(hold[0]);
    hold_ = UniqueFd(hold[1]);
    char byte = 0;
    held_ = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
  }
  ~PidFileHolder() {
    hold_.Reset();
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  bool held() const { return held_; }

 private:
  pid_t pid_ = -1;
  UniqueFd hold_;
  bool held_ = false;
};

struct SharedFolder {
  const char* what;
  std::function<void()> prepare;
  int holder_uid;      // a process of this uid holds the pid file locked, -1: none
  int exit;            // cfgtree -d's exit status
  const char* says;    // in its message
};

class HostileSocketFolder : public ::testing::TestWithParam<SharedFolder> {};

TEST_P(HostileSocketFolder, IsRefusedWithTheReasonOrServed) {
  const SharedFolder& f = GetParam();
  sandbox::Reset();
  f.prepare();
  std::optional<PidFileHolder> holder;
  if (f.holder_uid >= 0) {
    holder.emplace(static_cast<uid_t>(f.holder_uid));
    ASSERT_TRUE(holder->held());
  }
  int status = -1;
  const std::string out = sandbox::Run("cfgtree -d -n cfg -s " + kFolderSock + " 2>&1", &status);
  EXPECT_EQ(sandbox::ExitCode(status), f.exit) << out;
  EXPECT_NE(out.find(f.says), std::string::npos) << out;
  struct stat st {};
  const bool socket = ::lstat(kFolderSock.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
  EXPECT_EQ(socket, f.exit == 0 && f.holder_uid < 0) << "a socket where none should be";
  if (f.exit == 0 && f.holder_uid < 0) {
    EXPECT_EQ(Ask(kFolderSock, wire::Op::kSet, "/kept", "yes").status, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Folders, HostileSocketFolder,
    ::testing::Values(
        SharedFolder{"others may write it without the sticky bit", [] { MakeFolder(0777); }, -1, 1,
                     "no sticky bit"},
        SharedFolder{"its group may write it without the sticky bit", [] { MakeFolder(0770); }, -1, 1,
                     "no sticky bit"},
        SharedFolder{"another user owns it", [] { MakeFolder(0755, kSquatter); }, -1, 1, "belongs to uid 65534"},
        SharedFolder{"shared with the sticky bit", [] { MakeFolder(01777); }, -1, 0, ""},
        SharedFolder{"another user made the pid file",
                     [] {
                       MakeFolder(01777);
                       WriteFile(kFolderSock + ".pid", "1\n");
                       ASSERT_EQ(::chown((kFolderSock + ".pid").c_str(), kSquatter, kSquatter), 0);
                     },
                     -1, 1, "belongs to uid 65534"},
        SharedFolder{"another user holds the pid file locked", [] { MakeFolder(01777); }, kSquatter, 1,
                     "belongs to uid 65534"},
        SharedFolder{"a process that does not serve holds the pid file locked", [] { MakeFolder(01777); }, 0, 1,
                     "which does not serve"}),
    TestName<SharedFolder>);

// Daemons started at once for one socket: one serves, the others wait for
// it to answer and leave with 0, as a second daemon does.
TEST(HostileSocketFolderRace, DaemonsStartedAtOnceAllSucceedAndOneServes) {
  sandbox::Reset();
  const std::string out = sandbox::Run(
      "pids=''; for i in 1 2 3 4 5 6 7 8; do cfgtree -d -n cfg -s /run/race.sock 2>/dev/null & pids=\"$pids $!\"; done; "
      "failed=0; for p in $pids; do wait $p || failed=$((failed + 1)); done; echo $failed");
  EXPECT_EQ(out, "0\n") << "daemons that did not exit 0";
  EXPECT_EQ(sandbox::CountProcesses("cfgtree"), 1);
  EXPECT_EQ(Ask("/run/race.sock", wire::Op::kSet, "/kept", "yes").status, 0);
}

}  // namespace
}  // namespace wto::test::platform
