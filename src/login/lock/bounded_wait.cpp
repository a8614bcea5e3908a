#include "login/lock/bounded_wait.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <iterator>
#include <mutex>
#include <thread>

#include "support/call_deadline.hpp"
#include "support/fd_identity.hpp"

namespace wto::login {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

flock WholeFile(short type) {
  flock request{};
  request.l_type = type;
  request.l_whence = SEEK_SET;
  return request;  // l_start 0, l_len 0: the whole file
}

bool TryLock(int fd, bool* busy) {
  flock request = WholeFile(F_WRLCK);
  for (;;) {
    if (::fcntl(fd, F_SETLK, &request) == 0) return true;
    if (errno == EINTR) continue;
    *busy = errno == EAGAIN || errno == EACCES;
    return false;
  }
}

// Who holds the lock now (0 when nobody, or a process we cannot see). A
// busy queue shows a new holder every few milliseconds; one that never
// lets go shows the same one throughout.
pid_t Holder(int fd) {
  flock probe = WholeFile(F_WRLCK);
  if (::fcntl(fd, F_GETLK, &probe) != 0 || probe.l_type == F_UNLCK) return 0;
  return probe.l_pid;
}

// The holder the last wait of this process saw keep the lock: which file,
// which process, since when and when last. The threads of a process wait
// for the lock one after another (each holds the library mutex across its
// wait), so a thread whose call began before that holder was last seen,
// and that finds the same holder, has waited for it as long as the thread
// before it, and waits out only the rest of the stall: every thread gets
// one bound.
// Guarded by the library mutex.
struct LastSeenHolder {
  FdIdentity file;
  pid_t holder = 0;
  Deadline since{};
  Deadline last{};
};
LastSeenHolder last_seen;

// Ends the wait once the holder stayed the same for `stall` (counted from
// the call's start at the earliest), or at the deadline.
class StallBound {
 public:
  StallBound(int fd, milliseconds stall, Deadline deadline)
      : fd_(fd), file_(FdIdentity::Of(fd)), stall_(stall), deadline_(deadline), holder_(Holder(fd)) {
    const auto now = Clock::now();
    const Deadline began = CallDeadline::Began();
    Deadline since = now;
    if (holder_ != 0 && last_seen.holder == holder_ && last_seen.file == file_ && last_seen.last >= began)
      since = std::max(last_seen.since, began);
    until_ = since + stall_;
    last_seen = {file_, holder_, since, now};
  }
  ~StallBound() { last_seen.last = Clock::now(); }

  // The time to look again.
  Deadline Next() const { return std::min(until_, deadline_); }
  // At Next(): true when waiting on is worth it.
  bool Renewed() {
    const auto now = Clock::now();
    if (now >= deadline_) return false;
    if (now < until_) return true;
    const pid_t holder = Holder(fd_);
    if (holder == holder_) return false;
    holder_ = holder;
    until_ = now + stall_;
    last_seen = {file_, holder_, now, now};
    return true;
  }
  // The lock is ours: whoever held it let go.
  static void Granted() { last_seen.holder = 0; }

 private:
  int fd_;
  FdIdentity file_;
  milliseconds stall_;
  Deadline deadline_;
  pid_t holder_;
  Deadline until_;
};

// One blocking attempt, made by a helper thread. fcntl(F_SETLKW) is a
// cancellation point: cancelled while blocked it takes no lock. Once it
// returned, cancellation is switched off so the outcome is always reported.
struct Attempt {
  explicit Attempt(int locked_fd) : fd(locked_fd), request(WholeFile(F_WRLCK)) {}
  int fd;
  flock request;
  int cancel_state = 0;
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  bool locked = false;
};

// Cancellation unwinds this frame without running its epilogue, so it
// keeps nothing of its own on the stack (its data is in *attempt) and is
// left out of AddressSanitizer's stack checks, whose markers would stay.
__attribute__((no_sanitize("address"))) void* Block(void* arg) {
  auto* attempt = static_cast<Attempt*>(arg);
  int rc = 0;
  while ((rc = ::fcntl(attempt->fd, F_SETLKW, &attempt->request)) != 0 && errno == EINTR) {
  }
  ::pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &attempt->cancel_state);
  attempt->mutex.lock();
  attempt->done = true;
  attempt->locked = rc == 0;
  attempt->finished.notify_one();
  attempt->mutex.unlock();
  return nullptr;
}

// false when no helper thread could be made.
bool BlockInHelper(int fd, StallBound& stall_bound, bool* locked) {
  Attempt attempt(fd);
  pthread_t helper{};
  if (::pthread_create(&helper, nullptr, Block, &attempt) != 0) return false;
  {
    std::unique_lock<std::mutex> guard(attempt.mutex);
    while (!attempt.finished.wait_until(guard, stall_bound.Next(), [&] { return attempt.done; })) {
      if (!stall_bound.Renewed()) break;
    }
  }
  if (!attempt.done) ::pthread_cancel(helper);
  ::pthread_join(helper, nullptr);
  // A lock granted just as the wait ended is kept: it is ours.
  *locked = attempt.done && attempt.locked;
  return true;
}

// SQLite's busy-handler steps, the last one repeated.
constexpr milliseconds kSteps[] = {milliseconds(1),  milliseconds(2),  milliseconds(5),  milliseconds(10),
                                   milliseconds(15), milliseconds(20), milliseconds(25), milliseconds(25),
                                   milliseconds(25), milliseconds(50), milliseconds(50), milliseconds(100)};

bool Poll(int fd, StallBound& stall_bound) {
  for (std::size_t step = 0;; step = std::min(step + 1, std::size(kSteps) - 1)) {
    const auto now = Clock::now();
    const auto next = stall_bound.Next();
    std::this_thread::sleep_for(std::min<Clock::duration>(kSteps[step], std::max<Clock::duration>(next - now, {})));
    bool busy = false;
    if (TryLock(fd, &busy)) return true;
    if (!busy) return false;
    if (Clock::now() >= next && !stall_bound.Renewed()) return false;
  }
}

}  // namespace

bool LockBefore(int fd, milliseconds stall, Deadline deadline) noexcept {
  bool busy = false;
  if (TryLock(fd, &busy)) return true;
  if (!busy) return false;
  StallBound stall_bound(fd, stall, deadline);
  bool locked = false;
  if (!BlockInHelper(fd, stall_bound, &locked)) locked = Poll(fd, stall_bound);
  if (locked) StallBound::Granted();
  return locked;
}

}  // namespace wto::login
