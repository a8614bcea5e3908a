// A caller with standard input, output and error closed (a daemon that
// detached without reopening them): every descriptor the library opens for
// itself stays at 3 or above, so the caller's next printf() cannot go into
// one of the library's sockets, and the listing never reaches the
// platform daemon's connection.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "fault_helpers.hpp"
#include "shadow_fixture.hpp"
#include "test_helpers.hpp"
#include "tree_fixture.hpp"

namespace wto::test {
namespace {

using Clock = std::chrono::steady_clock;

// How a case ends its child.
enum Outcome : int {
  kAbove = 0,    // the library's descriptors were all at 3 or above
  kBelow = 1,    // one was on 0, 1 or 2
  kUnseen = 2,   // the descriptor the case looks for was never seen
  kWrong = 3,    // a call gave a wrong result
  kSetUp = 4,    // the case could not be set up
};

constexpr int kHighest = 256;  // more than the child ever has open
constexpr auto kBound = std::chrono::seconds(15);

// Moves one of the child's own descriptors out of the way of the library's.
int High(int fd) {
  const int moved = fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 100);
  if (fd >= 0) ::close(fd);
  return moved;
}

void CloseStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) ::close(fd);
}

// The lowest of 0..2 that is open, or -1.
int LowestStandardOpen() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1) return fd;
  }
  return -1;
}

// The lowest descriptor open on the file at `path`, other than `except`;
// -1 for none. stat() opens nothing, so it takes no number itself.
int LowestOn(const char* path, int except) {
  struct stat file{};
  if (::stat(path, &file) != 0) return -1;
  for (int fd = 0; fd < kHighest; ++fd) {
    struct stat open{};
    if (fd != except && ::stat(("/proc/self/fd/" + std::to_string(fd)).c_str(), &open) == 0 &&
        open.st_dev == file.st_dev && open.st_ino == file.st_ino) {
      return fd;
    }
  }
  return -1;
}

// True when some other thread of this process is blocked in system call
// `number` (the calling thread would see itself in the read of the file).
bool SomeThreadIn(long number) {
  const std::string self = std::to_string(::syscall(SYS_gettid));
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    if (task.path().filename() == self) continue;
    std::ifstream in(task.path() / "syscall");
    long blocked = -1;
    if (in >> blocked && blocked == number) return true;
  }
  return false;
}

// Waits (bounded) until some thread blocks in `number`; false when none did.
bool AwaitSomeThreadIn(long number) {
  const auto deadline = Clock::now() + kBound;
  while (Clock::now() < deadline) {
    if (SomeThreadIn(number)) return true;
    std::this_thread::yield();
  }
  return false;
}

Outcome Verdict(int fd) { return fd < 0 ? kUnseen : fd <= 2 ? kBelow : kAbove; }

// The sockets the library keeps between calls: the probe and the
// connections to both trees.
Outcome KeptSockets() {
  CloseStandardStreams();
  wto_setTime("bob", "10.0.0.2");
  const bool right = wto_chkTime("alice", "10.0.0.1") == WTO_ACTIVE && wto_getTime("bob", "10.0.0.2") >= 0;
  wto_showAll();
  std::fflush(stdout);  // as the caller would, sooner or later
  if (LowestStandardOpen() >= 0) return kBelow;
  return right && xml_get_int(WTO_IDLE_SETTING) == 5 ? kAbove : kWrong;
}

// The lock file, while a check waits for another holder to let go.
Outcome LockFileWhileWaiting() {
  const int holder = High(::open(kLockFile, O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  flock whole{};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  // An open file description's lock conflicts with this process's own.
  if (holder < 0 || ::fcntl(holder, F_OFD_SETLK, &whole) != 0) return kSetUp;
  // The sockets are made first, so that the lock file is the only new
  // descriptor of the check below.
  if (init_xml_daemon() != 0 || xml_get_int(WTO_IDLE_SETTING) != 5) return kSetUp;
  CloseStandardStreams();
  int code = 0;
  std::thread check([&] { code = wto_chkTime("alice", "10.0.0.1"); });
  // Blocked in the kernel's queue of the lock, by a helper thread.
  const bool waited = AwaitSomeThreadIn(SYS_fcntl);
  const int seen = LowestOn(kLockFile, holder);
  ::close(holder);
  check.join();
  if (!waited || code != WTO_ACTIVE) return kWrong;
  return Verdict(seen);
}

// The shadow file, while check_passwd reads it: a FIFO bound over it keeps
// the reader waiting until we write the line.
Outcome ShadowFileWhileRead() {
  constexpr const char* kFifo = "/run/shadow.fifo";
  const std::string line = ShadowLine("carol", CryptHash("$6$", "secret")) + "\n";
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mkfifo(kFifo, 0600) != 0 || ::mount(kFifo, "/etc/shadow", nullptr, MS_BIND, nullptr) != 0) {
    return kSetUp;
  }
  CloseStandardStreams();
  int matched = -1;
  std::thread check([&] { matched = check_passwd("carol", "secret"); });
  const bool opening = AwaitSomeThreadIn(SYS_openat);
  const int writer = ::open(kFifo, O_WRONLY | O_CLOEXEC);
  // Once the reader waits for the first byte, its descriptor is the one it
  // reads with.
  const bool reading = AwaitSomeThreadIn(SYS_read);
  const int seen = LowestOn("/etc/shadow", writer);
  (void)::write(writer, line.data(), line.size());
  ::close(writer);
  check.join();
  if (!opening || !reading || matched != 1) return kWrong;
  return Verdict(seen);
}

struct Case {
  const char* what;
  Outcome (*run)();
};

const Case kCases[] = {
    {"kept_sockets", KeptSockets},
    {"lock_file_while_waiting", LockFileWhileWaiting},
    {"shadow_file_while_read", ShadowFileWhileRead},
};

class StandardDescriptorsTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override { TreeTest::StartTrees(); }
};

TEST_P(StandardDescriptorsTest, TheLibraryKeepsOffThem) {
  wto_setTime("alice", "10.0.0.1");
  const char* before_file = "/run/platform-before.xml";
  const char* after_file = "/run/platform-after.xml";
  ASSERT_EQ(cfgtreec_dump(kPlatformSocket, 0, before_file), 0);
  std::fflush(nullptr);  // nothing of ours is written twice by the child
  const pid_t child = ::fork();
  if (child == 0) std::_Exit(GetParam().run());
  EXPECT_EQ(WaitBounded(child, std::chrono::seconds(60)), kAbove)
      << "1: a descriptor of the library on 0, 1 or 2; 2: never seen; 3: a wrong result; 4: no set-up";
  ASSERT_EQ(cfgtreec_dump(kPlatformSocket, 0, after_file), 0);
  EXPECT_EQ(sandbox::ReadFile(after_file), sandbox::ReadFile(before_file)) << "the platform tree was written to";
}

INSTANTIATE_TEST_SUITE_P(Callers, StandardDescriptorsTest, ::testing::ValuesIn(kCases), sandbox::TestName<Case>);

}  // namespace
}  // namespace wto::test
