// What stands at the lock path: opened when it is a trusted file, else
// replaced by a file of the library's own, one replacer at a time.
#pragma once

#include "support/unique_fd.hpp"
#include "login/lock_sharers.hpp"
#include "support/fd_identity.hpp"
#include "support/library_mutex.hpp"

namespace wto::login {

inline constexpr const char* kLockFolder = "/var/lock";
inline constexpr const char* kLockFile = "/var/lock/wto.lock";

// Opens the lock file, creating it (mode 0600, owned so that every sharer
// can open it, never through a link) when it is missing, and replacing an
// untrusted entry (a file of another user, a link, a second name, a fifo, a
// socket, a directory) where the caller may. *identity is the opened
// file's. Invalid when that cannot be done before the deadline.
//
// Judging an entry and removing it are two steps, so two callers that
// judged the same entry could each remove it, the later one removing the
// file the earlier one made and locked: both would hold "the" lock. So the
// library's callers judge, remove and create only under an exclusive flock
// of the lock folder itself (held for a few system calls), and a trusted
// file is never removed. Where the folder cannot be locked at all (it
// cannot be opened, or the file system has no flock) the same steps run
// unserialised, each removal checking that the entry is still the one
// judged; a folder lock that is only busy is waited for until the deadline.
wto::UniqueFd OpenLockEntry(LockSharers& sharers, Deadline deadline, FdIdentity* identity);

}  // namespace wto::login
