#include "login/lock_entry.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <thread>

#include "support/off_standard_streams.hpp"
#include "login/lock_hook.hpp"

namespace wto::login {
namespace {

using wto::UniqueFd;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kOpenFlags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
// The library's processes hold the folder lock for a judgement and a
// replacement only; one held longer is someone else's.
constexpr milliseconds kFolderWait(1000);

// The exclusive flock of the lock folder, held for its scope when it could
// be had by the deadline. Anyone who may read the folder can take it, so a
// holder that keeps it is waited for only until then.
class FolderLock {
 public:
  explicit FolderLock(Deadline deadline)
      : fd_(wto::OffStandardStreams(::open(kLockFolder, O_RDONLY | O_DIRECTORY | O_CLOEXEC))) {
    if (!fd_) return;
    bool announced = false;
    for (milliseconds step(1);; step = std::min(step * 2, milliseconds(16))) {
      if (::flock(fd_.Get(), LOCK_EX | LOCK_NB) == 0) return;
      if (errno == EINTR) continue;
      const auto now = Clock::now();
      if (errno != EWOULDBLOCK || now >= deadline) {
        fd_.Reset();
        return;
      }
      if (!announced) {
        AtLockPoint(LockPoint::kFolderBusy);
        announced = true;
      }
      std::this_thread::sleep_for(std::min<Clock::duration>(step, deadline - now));
    }
  }

 private:
  UniqueFd fd_;  // closing it lets the flock go
};

bool Same(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Moves a directory that is not empty out of the way, under a name of
// ours in the lock folder; its owner can clear it there. The name is
// random, so nobody can take every name we would try beforehand, and it
// never replaces what stands there (a plain rename would replace an empty
// directory): where the file system cannot promise that, the entry stays.
bool RenameAside(Deadline deadline) {
  do {
    std::uint64_t random = 0;
    if (::getrandom(&random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
      if (errno == EINTR) continue;
      return false;
    }
    char aside[96];
    std::snprintf(aside, sizeof aside, "%s/wto.lock.aside.%016llx", kLockFolder,
                  static_cast<unsigned long long>(random));
    if (::renameat2(AT_FDCWD, kLockFile, AT_FDCWD, aside, RENAME_NOREPLACE) == 0) return true;
    if (errno != EEXIST && errno != ENOTEMPTY) return errno == ENOENT;
  } while (Clock::now() < deadline);
  return false;
}

// Removes the untrusted entry judged as `judged`, if it still stands. False
// when it stays (no right to remove it).
bool Dispose(const struct stat& judged, Deadline deadline) {
  struct stat now{};
  if (::lstat(kLockFile, &now) != 0) return errno == ENOENT;
  if (!Same(now, judged)) return true;  // replaced meanwhile: judged again
  if (!S_ISDIR(now.st_mode)) return ::unlink(kLockFile) == 0 || errno == ENOENT;
  if (::rmdir(kLockFile) == 0 || errno == ENOENT) return true;
  return (errno == ENOTEMPTY || errno == EEXIST) && RenameAside(deadline);
}

// Creates the file, mode 0600, owned by whoever every sharer can open it as.
UniqueFd Create(LockSharers& sharers) {
  const uid_t owner = sharers.OwnerOfNewFile();
  UniqueFd fd(wto::OffStandardStreams(::open(kLockFile, kOpenFlags | O_CREAT | O_EXCL, 0600)));
  // Should the owner not change, the file stays ours: a lock we can take.
  if (fd && owner != ::geteuid()) (void)::fchown(fd.Get(), owner, static_cast<gid_t>(-1));
  return fd;
}

UniqueFd OpenIfTrusted(LockSharers& sharers, FdIdentity* identity) {
  UniqueFd fd(wto::OffStandardStreams(::open(kLockFile, kOpenFlags)));
  struct stat st{};
  if (!fd || ::fstat(fd.Get(), &st) != 0 || !sharers.Trusted(st)) return {};
  *identity = FdIdentity::Of(st);
  return fd;
}

}  // namespace

UniqueFd OpenLockEntry(LockSharers& sharers, Deadline deadline, FdIdentity* identity) {
  // Anyone may hold the folder lock for ever: past a short wait the entry
  // is judged and replaced without it, as the folder lock was unknown, so
  // such a holder costs a delay, not the table. Only two callers doing so
  // at once can then both replace a foreign entry.
  const FolderLock folder(std::min<Deadline>(deadline, Clock::now() + kFolderWait));
  // A planter may take the free name between our removal and our creation:
  // then the new entry is judged in turn, until the deadline.
  for (;;) {
    struct stat st{};
    if (::lstat(kLockFile, &st) == 0) {
      if (sharers.Trusted(st)) return OpenIfTrusted(sharers, identity);
      if (sharers.OfDistrustedDaemon(st)) return {};
      AtLockPoint(LockPoint::kJudged);
      if (!Dispose(st, deadline)) return {};
    } else if (errno != ENOENT) {
      return {};
    }
    UniqueFd fd = Create(sharers);
    if (fd) {
      *identity = FdIdentity::Of(fd.Get());
      return fd;
    }
    if (errno != EEXIST || Clock::now() >= deadline) return {};
  }
}

}  // namespace wto::login
