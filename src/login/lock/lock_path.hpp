// What stands at the lock path: opened when it is a sharers' file, else
// replaced by a file of the library's own, one replacer at a time.
#pragma once

#include <sys/stat.h>

#include "login/lock/sharers.hpp"
#include "support/fd_identity.hpp"
#include "support/library_mutex.hpp"
#include "support/unique_fd.hpp"

namespace wto::login {

// Opens the lock file, creating it (mode 0600, owned so that every sharer
// can open it, never through a link) when it is missing, and replacing an
// entry that is no sharers' file (a file of another user, a link, a fifo,
// a socket, a directory) where the caller may. *identity is the opened
// file's. A sharers' file with more than one name is opened as it is, and
// *second_name set: it must be locked, then replaced (ReplaceSecondName).
// Invalid when that cannot be done before the deadline.
//
// The usual way is one open of a sharers' file. Anything else (nothing
// there, an entry of no sharer, a link, a directory, a socket, a file we
// may not open) is judged and, where it must, replaced under the entry
// lock, where waiting for it is bounded like a stalled holder.
//
// Judging an entry and removing it are two steps, so two callers that
// judged the same entry could each remove it, the later one removing the
// file the earlier one made and locked: both would hold "the" lock. And a
// file created while another caller is between judging and removing could
// be the one removed. So the sharers judge, remove and create only under
// the entry lock, which nobody else can take or hold up, and a sharers'
// file is removed only by a caller that holds its lock. There is no way
// around the entry lock: a caller that cannot have it replaces nothing.
// Only a caller whose files root does not share (an unprivileged caller of
// a daemon of root's) creates a missing file without it, since no sharer
// of its file ever removes anything.
wto::UniqueFd OpenLockFile(LockSharers& sharers, Deadline deadline, FdIdentity* identity, bool* second_name);

// Opens the file at the lock path when it is a sharers' file, *st then its
// status. Invalid otherwise, errno then the open's reason, or 0 for an
// entry that is no sharers' file. Every open of an existing lock file is
// this one: for reading and writing, never through a link, never blocking
// (a fifo), never as a controlling terminal.
wto::UniqueFd OpenSharersFile(LockSharers& sharers, struct stat* st);

// Removes the lock file with more than one name that the caller has locked
// (identity `held`), if the lock path still names it: nobody holds it, so
// nobody loses it. False when the entry lock could not be had in time.
bool ReplaceSecondName(LockSharers& sharers, Deadline deadline, const FdIdentity& held);

}  // namespace wto::login
