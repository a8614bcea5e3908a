#include "login/lock/table_lock.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "login/lock/bounded_wait.hpp"
#include "login/lock/lock_path.hpp"
#include "login/lock/sharers.hpp"
#include "login/lock/test_hooks.hpp"
#include "support/call_deadline.hpp"

namespace wto::login {
namespace {

using wto::UniqueFd;
using Clock = std::chrono::steady_clock;

// Each round either takes the lock on the file the path names, or finds it
// replaced after its open (only someone outside the library can) or with a
// second name, which it then replaces: a few suffice.
constexpr int kOpenRounds = 8;

enum class Standing {
  kTheLock,     // the lock path names the file we hold, a sharers' file with one name
  kSecondName,  // it names that file, which has another name too
  kReplaced,    // it names something else: replaced between our open and our lock
};

Standing Judge(LockSharers& sharers, const FdIdentity& held) {
  struct stat st{};
  if (::lstat(kLockFile, &st) != 0 || !(FdIdentity::Of(st) == held) || !sharers.SharersFile(st))
    return Standing::kReplaced;
  return st.st_nlink == 1 ? Standing::kTheLock : Standing::kSecondName;
}

}  // namespace

UniqueFd OpenCurrentLockFile(struct stat* st) {
  LockSharers sharers;
  UniqueFd fd = OpenSharersFile(sharers, st);
  if (fd && !sharers.Trusted(*st)) return {};
  return fd;
}

TableLock::TableLock() noexcept : TableLock(CallDeadline::Current()) {}

TableLock::TableLock(Deadline deadline) noexcept : library_mutex_(deadline) {
  if (!library_mutex_.Held()) return;
  LockSharers sharers;
  for (int round = 0; round < kOpenRounds && Clock::now() < deadline; ++round) {
    bool second_name = false;
    fd_ = OpenLockFile(sharers, deadline, &identity_, &second_name);
    if (!fd_) return;
    if (!LockBefore(fd_.Get(), kLockStall, deadline)) {
      fd_.Reset();
      return;
    }
    switch (Judge(sharers, identity_)) {
      case Standing::kTheLock:
        held_ = true;
        AtLockPoint(LockPoint::kHeld);
        return;
      // Nobody else holds it now: it goes, and its replacement is the lock.
      case Standing::kSecondName:
        if (!ReplaceSecondName(sharers, std::min<Deadline>(deadline, Clock::now() + kLockStall), identity_)) {
          fd_.Reset();
          return;
        }
        break;
      case Standing::kReplaced: break;
    }
    fd_.Reset();  // closing drops the lock
  }
}

bool TableLock::Reserve(std::size_t bytes) const {
  if (!held_) return false;
  for (;;) {
    if (::fallocate(fd_.Get(), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes)) == 0) return true;
    if (errno != EINTR) return errno != ENOSPC && errno != EDQUOT && errno != EFBIG;
  }
}

TableLock::~TableLock() {
  if (!fd_) return;
  // Closing the descriptor drops the lock. A caller that closed our number
  // and reused it has dropped it already; their file is left alone.
  if (!identity_.Matches(fd_.Get())) fd_.Release();
}

}  // namespace wto::login
