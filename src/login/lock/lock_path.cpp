#include "login/lock/lock_path.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "login/lock/bounded_wait.hpp"
#include "login/lock/lock_location.hpp"
#include "login/lock/test_hooks.hpp"
#include "support/off_standard_streams.hpp"
#include "support/who_may_change.hpp"

namespace wto::login {
namespace {

using wto::UniqueFd;
using Clock = std::chrono::steady_clock;

// The entry lock: a record lock on a file of a folder that only the
// sharers of the lock file may enter (mode 0700, owned by the uid that
// new lock files get, in a parent only root or that uid may write).
constexpr const char* kEntryParent = "/run";
constexpr const char* kEntryFolder = "/run/wto-lock";
constexpr const char* kEntryName = "entry";
constexpr const char* kEntryLock = "/run/wto-lock/entry";

// Whether `path` names the entry `name` of `folder`.
constexpr bool EntryOf(std::string_view path, std::string_view folder, std::string_view name) {
  return path.size() == folder.size() + 1 + name.size() && path.starts_with(folder) && path[folder.size()] == '/' &&
         path.ends_with(name);
}
static_assert(EntryOf(kEntryFolder, kEntryParent, "wto-lock"));
static_assert(EntryOf(kEntryLock, kEntryFolder, kEntryName));

constexpr int kOpenFlags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr mode_t kOthers = S_IRWXG | S_IRWXO;

// The entry folder, made when missing (by root, or by an owner who may
// write the parent). One that others may enter is put right in place
// where we may, never replaced: a sharer may hold the lock in it.
UniqueFd OpenEntryFolder(uid_t owner) {
  // Nobody but root and the owner may add, rename or remove entries of the
  // parent: else the folder could be moved away from under its holder and
  // a second one made.
  if (!wto::FolderOnlyRootOrMayChange(kEntryParent, owner)) return {};
  UniqueFd dir(wto::OffStandardStreams(::open(kEntryFolder, kFolderFlags)));
  if (!dir && errno == ENOENT) {
    if (::mkdir(kEntryFolder, 0700) != 0 && errno != EEXIST) return {};
    dir = UniqueFd(wto::OffStandardStreams(::open(kEntryFolder, kFolderFlags)));
  }
  struct stat st{};
  if (!dir || ::fstat(dir.Get(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  if (st.st_uid != owner && ::geteuid() == 0) (void)::fchown(dir.Get(), owner, static_cast<gid_t>(-1));
  if ((st.st_mode & kOthers) != 0) (void)::fchmod(dir.Get(), 0700);
  // Stricter than for the parent: nobody else may even enter the folder.
  if (::fstat(dir.Get(), &st) != 0 || !wto::OwnedByRootOr(st, owner) || (st.st_mode & kOthers) != 0) return {};
  return dir;
}

// The entry lock, held for its scope when it could be had by the deadline.
// Only the sharers can open its file, and each holds it for a judgement
// and a replacement, so a busy one is waited for like the table's lock.
class EntryLock {
 public:
  EntryLock(LockSharers& sharers, Deadline deadline) {
    const uid_t owner = sharers.OwnerOfNewFile();
    const UniqueFd dir = OpenEntryFolder(owner);
    if (!dir) return;
    fd_ = UniqueFd(wto::OffStandardStreams(::openat(dir.Get(), kEntryName, kOpenFlags | O_CREAT, 0600)));
    struct stat st{};
    if (!fd_ || ::fstat(fd_.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    // Root's file must be one the daemon's uid can open too.
    if (st.st_uid != owner && ::geteuid() == 0) (void)::fchown(fd_.Get(), owner, static_cast<gid_t>(-1));
    flock request{};
    request.l_type = F_WRLCK;
    request.l_whence = SEEK_SET;
    while (!(held_ = ::fcntl(fd_.Get(), F_SETLK, &request) == 0) && errno == EINTR) {
    }
    if (held_ || (errno != EAGAIN && errno != EACCES)) return;
    AtLockPoint(LockPoint::kEntryBusy);
    held_ = LockBefore(fd_.Get(), kLockStall, deadline);
  }

  bool Held() const { return held_; }

 private:
  UniqueFd fd_;  // closing it lets the lock go
  bool held_ = false;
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

// Removes the entry judged as `judged` (no sharers' file), if it still
// stands. False when it stays (no right to remove it).
bool Dispose(const struct stat& judged, Deadline deadline) {
  struct stat now{};
  if (::lstat(kLockFile, &now) != 0) return errno == ENOENT;
  if (!Same(now, judged)) return true;  // replaced meanwhile: judged again
  if (!S_ISDIR(now.st_mode)) return ::unlink(kLockFile) == 0 || errno == ENOENT;
  if (::rmdir(kLockFile) == 0 || errno == ENOENT) return true;
  return (errno == ENOTEMPTY || errno == EEXIST) && RenameAside(deadline);
}

// Creates the file, mode 0600, owned by whoever every sharer can open it as.
UniqueFd Create(LockSharers& sharers, FdIdentity* identity) {
  const uid_t owner = sharers.OwnerOfNewFile();
  UniqueFd fd(wto::OffStandardStreams(::open(kLockFile, kOpenFlags | O_CREAT | O_EXCL, 0600)));
  if (!fd) return fd;
  // Should the owner not change, the file stays ours: a lock we can take.
  if (owner != ::geteuid()) (void)::fchown(fd.Get(), owner, static_cast<gid_t>(-1));
  *identity = FdIdentity::Of(fd.Get());
  return fd;
}

// OpenSharersFile (lock_path.hpp), telling the file's identity and whether it has a
// second name.
UniqueFd OpenSharersFileWithIdentity(LockSharers& sharers, FdIdentity* identity, bool* second_name) {
  struct stat st{};
  UniqueFd fd = OpenSharersFile(sharers, &st);
  if (!fd) return fd;
  *identity = FdIdentity::Of(st);
  *second_name = st.st_nlink != 1;
  return fd;
}

// No descriptor, memory or writable file system, or an interrupted open:
// nothing the slow way (judging and replacing the entry) could mend.
bool ReplacingCannotHelp(int error) {
  return error == EMFILE || error == ENFILE || error == ENOMEM || error == EROFS || error == EINTR;
}

// The slow way, under the entry lock.
UniqueFd OpenLockEntry(LockSharers& sharers, Deadline deadline, FdIdentity* identity, bool* second_name) {
  if (!sharers.SharesWithRoot()) {
    UniqueFd fd = Create(sharers, identity);
    if (fd || errno != EEXIST) return fd;
  }
  const EntryLock entry(sharers, deadline);
  if (!entry.Held()) return {};
  // A planter may take the free name between our removal and our creation:
  // then the new entry is judged in turn, until the deadline.
  for (;;) {
    struct stat st{};
    if (::lstat(kLockFile, &st) == 0) {
      if (sharers.SharersFile(st)) return OpenSharersFileWithIdentity(sharers, identity, second_name);
      if (sharers.OfDistrustedDaemon(st)) return {};
      AtLockPoint(LockPoint::kJudged);
      if (!Dispose(st, deadline)) return {};
    } else if (errno != ENOENT) {
      return {};
    }
    UniqueFd fd = Create(sharers, identity);
    if (fd || errno != EEXIST || Clock::now() >= deadline) return fd;
  }
}

}  // namespace

UniqueFd OpenSharersFile(LockSharers& sharers, struct stat* st) {
  UniqueFd fd(wto::OffStandardStreams(::open(kLockFile, kOpenFlags)));
  if (!fd) return fd;
  if (::fstat(fd.Get(), st) != 0 || !sharers.SharersFile(*st)) {
    errno = 0;
    return {};
  }
  return fd;
}

UniqueFd OpenLockFile(LockSharers& sharers, Deadline deadline, FdIdentity* identity, bool* second_name) {
  *second_name = false;
  UniqueFd fd = OpenSharersFileWithIdentity(sharers, identity, second_name);
  if (fd || ReplacingCannotHelp(errno)) return fd;
  return OpenLockEntry(sharers, std::min<Deadline>(deadline, Clock::now() + kLockStall), identity, second_name);
}

bool ReplaceSecondName(LockSharers& sharers, Deadline deadline, const FdIdentity& held) {
  const EntryLock entry(sharers, deadline);
  if (!entry.Held()) return false;
  // Only a holder of a sharers' file removes it, and we hold this one: the
  // path names it until we remove it.
  struct stat st{};
  if (::lstat(kLockFile, &st) != 0 || !(FdIdentity::Of(st) == held) || !sharers.SharersFile(st) ||
      st.st_nlink == 1)
    return true;
  return ::unlink(kLockFile) == 0 || errno == ENOENT;
}

}  // namespace wto::login
