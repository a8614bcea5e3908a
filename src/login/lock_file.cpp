#include "login/lock_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "cfgtree/off_standard_streams.hpp"
#include "login/lock_wait.hpp"
#include "support/call_deadline.hpp"

namespace wto::login {
namespace {

using cfgtree::UniqueFd;

// The lock folder is world-writable on many systems, so what stands at the
// lock path may have been put there by anyone. Only a plain file with one
// name, owned by us or by root, is a lock nobody else can take: a file of
// another user can be locked by that user for ever, a link leads anywhere,
// and a second name could be some other file we would write into.
bool Trusted(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_nlink == 1 && (st.st_uid == ::geteuid() || st.st_uid == 0);
}

// Removes what stands at the lock path if it is still the very entry that
// was judged (it may have been replaced meanwhile: then the caller looks
// again). False when it stays (no right to remove it).
bool RemoveIfStill(const struct stat& judged) {
  struct stat now{};
  if (::lstat(kLockFile, &now) != 0) return errno == ENOENT;
  if (now.st_dev != judged.st_dev || now.st_ino != judged.st_ino) return true;
  return ::unlink(kLockFile) == 0 || errno == ENOENT;
}

constexpr int kOpenFlags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
// Each round either opens, or removes or loses to another creator: a few
// suffice unless someone keeps planting files.
constexpr int kOpenRounds = 8;

// Opens the lock file, creating it (mode 0600, never through a link) when
// it is missing and replacing an untrusted one where we may; *identity is
// the opened file's.
UniqueFd OpenTrusted(FdIdentity* identity) {
  for (int round = 0; round < kOpenRounds; ++round) {
    UniqueFd fd(cfgtree::OffStandardStreams(::open(kLockFile, kOpenFlags)));
    struct stat st{};
    if (fd) {
      if (::fstat(fd.Get(), &st) != 0) return {};
      if (Trusted(st)) {
        *identity = FdIdentity::Of(st);
        return fd;
      }
      if (!RemoveIfStill(st)) return {};
      continue;
    }
    if (errno == ENOENT) {
      fd.Reset(cfgtree::OffStandardStreams(::open(kLockFile, kOpenFlags | O_CREAT | O_EXCL, 0600)));
      if (fd) {
        *identity = FdIdentity::Of(fd.Get());
        return fd;
      }
      if (errno == EEXIST) continue;
      return {};
    }
    // A link (ELOOP), or a file we may not open (EACCES): judge the entry
    // itself. A trusted file we cannot open stays: the lock cannot be had.
    if (errno != ELOOP && errno != EACCES) return {};
    if (::lstat(kLockFile, &st) != 0) continue;
    if (Trusted(st) || !RemoveIfStill(st)) return {};
  }
  return {};
}

// True when the lock path still names the file we hold: an untrusted file
// replaced by another process between our open and our lock is not the lock.
bool StillTheLockFile(const FdIdentity& held) {
  struct stat st{};
  return ::lstat(kLockFile, &st) == 0 && Trusted(st) && FdIdentity::Of(st) == held;
}

}  // namespace

TableLock::TableLock() noexcept : TableLock(CallDeadline::Current()) {}

TableLock::TableLock(Deadline deadline) noexcept : turn_(deadline) {
  if (!turn_.Held()) return;
  for (int round = 0; round < kOpenRounds && std::chrono::steady_clock::now() < deadline; ++round) {
    fd_ = OpenTrusted(&identity_);
    if (!fd_) return;
    if (!LockBefore(fd_.Get(), kLockStall, deadline)) {
      fd_.Reset();
      return;
    }
    if (StillTheLockFile(identity_)) {
      held_ = true;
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
