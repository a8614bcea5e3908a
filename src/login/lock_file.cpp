#include "login/lock_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "support/off_standard_streams.hpp"
#include "login/lock_hook.hpp"
#include "login/lock_sharers.hpp"
#include "login/lock_wait.hpp"
#include "support/call_deadline.hpp"

namespace wto::login {
namespace {

using wto::UniqueFd;
using Clock = std::chrono::steady_clock;

constexpr int kOpenFlags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
// Each round either takes the lock on the file the path names, or finds it
// replaced after its open (only someone outside the library can): a few
// suffice.
constexpr int kOpenRounds = 8;

// No descriptor, memory or writable file system: nothing the slow way
// could mend.
bool Hopeless(int error) {
  return error == EMFILE || error == ENFILE || error == ENOMEM || error == EROFS || error == EINTR;
}

// The usual way is one open of a trusted file. Anything else (nothing
// there, an untrusted entry, a link, a directory, a socket, a file we may
// not open) is judged and, where it must, replaced under the folder lock,
// where waiting for it is bounded like a stalled holder.
UniqueFd OpenTrusted(LockSharers& sharers, Deadline deadline, FdIdentity* identity) {
  UniqueFd fd(wto::OffStandardStreams(::open(kLockFile, kOpenFlags)));
  struct stat st{};
  if (fd) {
    if (::fstat(fd.Get(), &st) != 0) return {};
    if (sharers.Trusted(st)) {
      *identity = FdIdentity::Of(st);
      return fd;
    }
    fd.Reset();
  } else if (Hopeless(errno)) {
    return {};
  }
  return OpenLockEntry(sharers, std::min<Deadline>(deadline, Clock::now() + kLockStall), identity);
}

// True when the lock path still names the file we hold: an untrusted file
// replaced by another process between our open and our lock is not the lock.
bool StillTheLockFile(LockSharers& sharers, const FdIdentity& held) {
  struct stat st{};
  return ::lstat(kLockFile, &st) == 0 && sharers.Trusted(st) && FdIdentity::Of(st) == held;
}

}  // namespace

TableLock::TableLock() noexcept : TableLock(CallDeadline::Current()) {}

TableLock::TableLock(Deadline deadline) noexcept : turn_(deadline) {
  if (!turn_.Held()) return;
  LockSharers sharers;
  for (int round = 0; round < kOpenRounds && Clock::now() < deadline; ++round) {
    fd_ = OpenTrusted(sharers, deadline, &identity_);
    if (!fd_) return;
    if (!LockBefore(fd_.Get(), kLockStall, deadline)) {
      fd_.Reset();
      return;
    }
    if (StillTheLockFile(sharers, identity_)) {
      held_ = true;
      AtLockPoint(LockPoint::kHeld);
      return;
    }
    fd_.Reset();  // closing drops the lock
  }
}

TableLock::~TableLock() {
  if (!fd_) return;
  // Closing the descriptor drops the lock. A caller that closed our number
  // and reused it has dropped it already; their file is left alone.
  if (!identity_.Matches(fd_.Get())) fd_.Release();
}

}  // namespace wto::login
