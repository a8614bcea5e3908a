// The table's change count: a number in the lock file that every change of
// the private tree made through the library moves on, so that a process can
// tell, without a round trip, whether its copy of the table (table_copy.hpp)
// is still what the tree holds.
//
// It lives one page at kCountOffset of the lock file, far past any intent
// record (intent.hpp), where the file is otherwise a hole:
//
//   u64 magic "WTOCOUNT"   u64 nonce   u64 count
//
// (little-endian on every CPU, like the intent record.)
//
// The nonce is drawn when the page is first set up, under the table lock: a
// lock file replaced by a new one (even one that got the old inode number)
// starts a count that no copy of the old one can match. Every process maps
// the page shared and moves the count with one atomic add:
//
//  - the library's writers, under the table lock, before the first request
//    of a change is sent: nobody reads the table between, and a writer
//    killed after the add and before its requests only costs the others a
//    fresh read;
//  - the exported wto_xml_* wrappers that change the tree, which take no
//    lock, before their request and again once it is answered: a copy read
//    before the request was made then no longer matches.
//
// A writer that cannot map the page draws a new nonce instead, which no
// copy matches either. Where the page cannot be had at all (the folder is
// full) no copy is kept, and nothing needs telling.
#pragma once

#include <cstdint>

#include "support/fd_identity.hpp"

namespace wto::login {

inline constexpr std::uint64_t kCountOffset = std::uint64_t{64} << 20;

// What a copy of the table is good for: the lock file it was read under, its
// nonce, and the count then.
struct CountKey {
  FdIdentity file;
  std::uint64_t nonce = 0;
  std::uint64_t count = 0;
  bool operator==(const CountKey&) const = default;
};

// Readies the count of the locked file `fd` for the operation on this
// thread: maps its page (setting it up when it is new). Every later
// NoteTreeWrite of the operation moves that count. Returns false when the
// page cannot be had: no copy may then be kept. REQUIRES: the table lock.
bool AttachCount(int fd);
// The count now, when AttachCount succeeded.
bool CurrentCount(CountKey* key);

// Called before every request that may change the private tree, by every
// writer in the library (REQUIRES: the table lock, AttachCount called for
// it). Moves the count; *before, when given, is the count before the move,
// or an empty key when it was not moved by one.
void NoteTreeWrite(CountKey* before = nullptr);

// For the exported wrappers, after a request that may have changed the
// tree: moves the count of the lock file at the lock path, without the
// table lock. Nothing when there is none yet (no copy can be older).
void NoteOutsideWrite() noexcept;

}  // namespace wto::login
