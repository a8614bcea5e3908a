#include "login/lock_wait.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <algorithm>
#include <iterator>
#include <mutex>
#include <thread>

#include "wto.h"

namespace wto::login {
namespace {

using std::chrono::milliseconds;

bool TryLock(int fd, bool* busy) {
  for (;;) {
    if (lock_reg(fd, F_SETLK, F_WRLCK, 0, SEEK_SET, 0) == 0) return true;
    if (errno == EINTR) continue;
    *busy = errno == EAGAIN || errno == EACCES;
    return false;
  }
}

// One blocking attempt, made by a helper thread. fcntl(F_SETLKW) is a
// cancellation point: cancelled while blocked it takes no lock. Once it
// returned, cancellation is switched off so the outcome is always reported.
struct Attempt {
  explicit Attempt(int locked_fd) : fd(locked_fd) {}
  int fd;
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  bool locked = false;
};

void* Block(void* arg) {
  auto* attempt = static_cast<Attempt*>(arg);
  int rc = 0;
  do {
    rc = lock_reg(attempt->fd, F_SETLKW, F_WRLCK, 0, SEEK_SET, 0);
  } while (rc != 0 && errno == EINTR);
  int ignored = 0;
  ::pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &ignored);
  const std::lock_guard<std::mutex> guard(attempt->mutex);
  attempt->done = true;
  attempt->locked = rc == 0;
  attempt->finished.notify_one();
  return nullptr;
}

// false when no helper thread could be made.
bool BlockInHelper(int fd, Deadline deadline, bool* locked) {
  Attempt attempt(fd);
  pthread_t helper{};
  if (::pthread_create(&helper, nullptr, Block, &attempt) != 0) return false;
  bool done = false;
  {
    std::unique_lock<std::mutex> guard(attempt.mutex);
    done = attempt.finished.wait_until(guard, deadline, [&] { return attempt.done; });
  }
  if (!done) ::pthread_cancel(helper);
  ::pthread_join(helper, nullptr);
  // A lock granted just as the deadline passed is kept: it is ours.
  *locked = attempt.done && attempt.locked;
  return true;
}

// SQLite's busy-handler steps, the last one repeated.
constexpr milliseconds kSteps[] = {milliseconds(1),  milliseconds(2),  milliseconds(5),  milliseconds(10),
                                   milliseconds(15), milliseconds(20), milliseconds(25), milliseconds(25),
                                   milliseconds(25), milliseconds(50), milliseconds(50), milliseconds(100)};

bool Poll(int fd, Deadline deadline) {
  for (std::size_t step = 0;; step = step + 1 < std::size(kSteps) ? step + 1 : step) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kSteps[step], deadline - now));
    bool busy = false;
    if (TryLock(fd, &busy)) return true;
    if (!busy) return false;
  }
}

}  // namespace

bool LockBefore(int fd, Deadline deadline) noexcept {
  bool busy = false;
  if (TryLock(fd, &busy)) return true;
  if (!busy) return false;
  bool locked = false;
  if (BlockInHelper(fd, deadline, &locked)) return locked;
  return Poll(fd, deadline);
}

}  // namespace wto::login
