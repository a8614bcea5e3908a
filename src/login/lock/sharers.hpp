// Who may share the table's lock file: the callers the private daemon serves,
// which are its own uid and root.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>

namespace wto::login {

// The judgement of what stands at the lock path, for the calling process.
// A plain file owned by the caller, by root or (for root) by the uid the
// private daemon runs as is a sharers' file: a lock only those callers can
// take, and one of them may hold it right now. With one name it is the
// lock. With more it could be some other file we would write into, so it
// is locked (waited for like any held file) and then replaced, never used.
// A file of any other user could be locked by that user for ever, and a
// link leads anywhere.
class LockSharers {
 public:
  LockSharers() noexcept;

  bool Trusted(const struct stat& st) { return SharersFile(st) && st.st_nlink == 1; }
  bool SharersFile(const struct stat& st);
  // For root: whether the entry belongs to the uid a daemon listens as that
  // root does not trust. It is that uid's callers' lock, left alone; root
  // could not use that daemon anyway.
  bool OfDistrustedDaemon(const struct stat& st);
  // The owner a file the caller creates must have so that every sharer can
  // open it: for root, the daemon's uid when it serves and is not root.
  uid_t OwnerOfNewFile();
  // Whether root's callers share the caller's lock file: true for root,
  // and for a caller whose private daemon listens as itself (root then
  // trusts that uid's files). Such a caller creates the lock file only
  // under the entry lock (lock_path.hpp). True when it cannot be told.
  bool SharesWithRoot();

 private:
  uid_t DaemonUid();

  uid_t self_;
  std::optional<uid_t> daemon_;  // asked once, when first needed
  uid_t distrusted_ = 0;         // a listener root refused, or 0
};

}  // namespace wto::login
