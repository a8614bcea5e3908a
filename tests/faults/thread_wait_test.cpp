// The threads of one process while the table lock is busy: each waits by
// the same bound as the thread that waits in the kernel for the holder, and
// a thread whose output blocks keeps no other out.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cfgtree/unique_fd.hpp"
#include "fault_helpers.hpp"
#include "tree_fixture.hpp"

namespace wto::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kThreads = 8;
// Longer than the daemon start's own timeout (3 s), shorter than the
// bound for a holder that never lets go (5 s).
constexpr auto kHeld = std::chrono::seconds(4);
// The bound itself, and what a busy machine may add to it.
constexpr auto kStall = std::chrono::seconds(5);
constexpr auto kMargin = std::chrono::seconds(3);

using ThreadWaitTest = TreeTest;

// Holds the table lock as another process would: an open file
// description's lock conflicts with the record locks of this process too.
cfgtree::UniqueFd HoldLock() {
  cfgtree::UniqueFd fd(::open(kLockFile, O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  flock whole{};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  EXPECT_EQ(::fcntl(fd.Get(), F_OFD_SETLK, &whole), 0) << "the lock is not free";
  return fd;
}

struct Call {
  Clock::time_point start;
  Clock::time_point end;
  int code = 0;
};

// Checks user0..user7, one thread each, while another holds the lock;
// `release(holder)` runs meanwhile and lets it go when it will.
std::vector<Call> ChecksInThreads(const std::function<void(cfgtree::UniqueFd&)>& release) {
  for (int i = 0; i < kThreads; ++i) wto_setTime(("user" + std::to_string(i)).c_str(), "10.0.0.1");
  cfgtree::UniqueFd holder = HoldLock();
  std::vector<Call> calls(kThreads);
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&calls, i] {
      calls[i].start = Clock::now();
      calls[i].code = wto_chkTime(("user" + std::to_string(i)).c_str(), "10.0.0.1");
      calls[i].end = Clock::now();
    });
  }
  release(holder);
  for (auto& thread : threads) thread.join();
  return calls;
}

std::string Milliseconds(Clock::duration d) {
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()) + " ms";
}

TEST_F(ThreadWaitTest, EveryThreadWaitsOutAHolderWithinTheBound) {
  const auto held_at = Clock::now();
  Clock::time_point released_at;
  const std::vector<Call> calls = ChecksInThreads([&](cfgtree::UniqueFd& holder) {
    std::this_thread::sleep_until(held_at + kHeld);  // how long the holder keeps it: the case itself
    released_at = Clock::now();
    holder.Reset();
  });
  for (int i = 0; i < kThreads; ++i) {
    SCOPED_TRACE("thread " + std::to_string(i) + ": from " + Milliseconds(calls[i].start - held_at) + " to " +
                 Milliseconds(calls[i].end - held_at) + ", the lock let go at " + Milliseconds(released_at - held_at));
    EXPECT_TRUE(calls[i].start < released_at) << "the thread began after the holder let go: nothing was tried";
    EXPECT_EQ(calls[i].code, WTO_ACTIVE);
    EXPECT_TRUE(calls[i].end >= released_at) << "answered while the holder still held the lock";
  }
}

TEST_F(ThreadWaitTest, EveryThreadGivesUpOnAStuckHolderAfterTheSameBound) {
  // The holder lets go only once every check has answered.
  const std::vector<Call> calls = ChecksInThreads([](cfgtree::UniqueFd&) {});
  for (int i = 0; i < kThreads; ++i) {
    const auto waited = calls[i].end - calls[i].start;
    SCOPED_TRACE("thread " + std::to_string(i) + " waited " + Milliseconds(waited));
    EXPECT_EQ(calls[i].code, WTO_NOT_LOGGED_IN);
    EXPECT_GE(waited, kStall) << "gave up before the bound";
    // Not one bound after the other: the threads wait in turn, but for the
    // same holder.
    EXPECT_LT(waited, kStall + kMargin) << "waited for the holder again after the thread before it gave up";
  }
}

// The system call a thread of this process is blocked in, -1 when it runs.
long BlockedIn(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  return in >> number ? number : -1;
}

// A pipe nobody reads, filled up: the next write to it blocks.
bool Fill(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return false;
  const std::string chunk(4096, 'f');
  while (::write(fd, chunk.data(), chunk.size()) > 0) {
  }
  return errno == EAGAIN && ::fcntl(fd, F_SETFL, flags) == 0;
}

TEST_F(ThreadWaitTest, AListingBlockedOnItsOutputKeepsNoOtherThreadOut) {
  wto_setTime("alice", "10.0.0.1");
  int out[2];
  int result[2];
  ASSERT_EQ(::pipe(out), 0);
  ASSERT_EQ(::pipe(result), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(out[0]);
    ::close(result[0]);
    if (!Fill(out[1]) || ::dup2(out[1], STDOUT_FILENO) != STDOUT_FILENO) std::_Exit(1);
    ::close(out[1]);
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::atomic<pid_t> lister{0};
    std::atomic<bool> shown{false};
    std::thread show([&] {
      lister = static_cast<pid_t>(::syscall(SYS_gettid));
      wto_showAll();
      shown = true;
    });
    while (lister == 0 || BlockedIn(lister) != SYS_write) {
      if (shown) std::_Exit(2);  // it never blocked: the case did not happen
      std::this_thread::yield();
    }
    const char code = static_cast<char>(wto_chkTime("alice", "10.0.0.1"));
    (void)::write(result[1], &code, 1);
    show.join();
    std::_Exit(0);
  }
  ::close(out[1]);
  ::close(result[1]);
  pollfd answered{result[0], POLLIN, 0};
  char code = 0;
  if (::poll(&answered, 1, 30000) != 1 || ::read(result[0], &code, 1) != 1) {
    ADD_FAILURE() << "the check never came back, or the child failed before it";
    sandbox::Kill(child, SIGKILL);
  }
  EXPECT_EQ(code, WTO_ACTIVE) << "the check did not get past the blocked listing";
  // Now read: the listing arrives whole, after the filling.
  std::string listing;
  char chunk[4096];
  ssize_t n = 0;
  while ((n = ::read(out[0], chunk, sizeof chunk)) > 0) listing.append(chunk, static_cast<std::size_t>(n));
  EXPECT_NE(listing.find("name = alice\nip = 10.0.0.1\n"), std::string::npos);
  EXPECT_NE(listing.find("system timeout is (300) sec\n"), std::string::npos);
  EXPECT_EQ(WaitBounded(child, std::chrono::seconds(20)), 0);
  ::close(out[0]);
  ::close(result[0]);
}

// A thread cancelled while it waits inside a call: the call is no
// cancellation point, so it completes (and the process carries on), and
// the thread is cancelled at its next cancellation point after it.
struct CancelledCheck {
  std::atomic<int> code{0};
  std::atomic<bool> returned{false};
  std::atomic<bool> past_cancellation_point{false};
};

void* CheckThenReachACancellationPoint(void* arg) {
  auto* check = static_cast<CancelledCheck*>(arg);
  check->code = wto_chkTime("alice", "10.0.0.1");
  check->returned = true;
  ::pthread_testcancel();
  check->past_cancellation_point = true;
  return nullptr;
}

enum CancelOutcome {
  kCancelledAfterTheCall = 0,
  kLockNotTaken = 10,
  kNoThread,
  kNeverWaited,
  kNotCompleted,
  kNotCancelled,
};

TEST_F(ThreadWaitTest, ACancelledThreadCompletesItsCallAndIsCancelledAfter) {
  wto_setTime("alice", "10.0.0.1");
  // In a child: before, the cancellation ended the whole process.
  const pid_t child = ::fork();
  if (child == 0) {
    // Another holder, as another process's would be (an open file
    // description's lock conflicts with this process's own record locks).
    cfgtree::UniqueFd holder(::open(kLockFile, O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    flock whole{};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    struct stat lock_file{};
    if (!holder || ::fcntl(holder.Get(), F_OFD_SETLK, &whole) != 0 || ::fstat(holder.Get(), &lock_file) != 0)
      std::_Exit(kLockNotTaken);
    CancelledCheck check;
    pthread_t thread{};
    if (::pthread_create(&thread, nullptr, CheckThenReachACancellationPoint, &check) != 0) std::_Exit(kNoThread);
    // Cancelled only once the call waits for the holder.
    const auto bound = Clock::now() + std::chrono::seconds(4);
    while (!SomeoneWaitsOn(lock_file.st_ino)) {
      if (check.returned || Clock::now() > bound) std::_Exit(kNeverWaited);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::pthread_cancel(thread);
    holder.Reset();
    void* result = nullptr;
    ::pthread_join(thread, &result);
    if (!check.returned || check.code != WTO_ACTIVE) std::_Exit(kNotCompleted);
    if (result != PTHREAD_CANCELED || check.past_cancellation_point) std::_Exit(kNotCancelled);
    std::_Exit(kCancelledAfterTheCall);
  }
  const int outcome = WaitBounded(child, std::chrono::seconds(30));
  EXPECT_NE(outcome, kLockNotTaken) << "the lock was not free";
  EXPECT_NE(outcome, kNeverWaited) << "the check never waited for the holder: the case did not happen";
  EXPECT_NE(outcome, kNotCompleted) << "the call did not complete with its answer";
  EXPECT_NE(outcome, kNotCancelled) << "the thread was not cancelled at its next cancellation point";
  EXPECT_EQ(outcome, kCancelledAfterTheCall) << "the process ended (134: aborted), or ran past the bound (-1)";
}

}  // namespace
}  // namespace wto::test
