// The exclusive lock on /var/lock/wto.lock that serialises, between
// processes, every operation that loads, changes and stores the table, and
// the library mutex that does the same between the threads of one process.
// The one header of the lock for the rest of the library: the other files
// of this folder are the lock's own (lock_location: the path and the stall
// bound; lock_path: what stands at the path and
// its replacement; sharers: whose files may be the lock; bounded_wait: the
// wait for a held lock; test_hooks: the test build's stopping points).
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstddef>

#include "login/lock/lock_location.hpp"
#include "support/fd_identity.hpp"
#include "support/library_mutex.hpp"
#include "support/unique_fd.hpp"

namespace wto::login {

// Opens the file that is the lock now, as it stands (nothing taken, made
// or replaced), for a look at it outside an operation: the lock path's
// file when it is one the lock could be (a sharers' file with one name),
// *st then its status. Invalid otherwise.
wto::UniqueFd OpenCurrentLockFile(struct stat* st);

// Holds the library mutex and the file lock from construction to
// destruction. When either cannot be had in time (the file cannot be
// opened or created safely, no descriptor is left, a holder does not let
// go) Held() is false and the operation must change nothing.
class TableLock {
 public:
  TableLock() noexcept;
  ~TableLock();
  TableLock(const TableLock&) = delete;
  TableLock& operator=(const TableLock&) = delete;

  bool Held() const { return held_; }
  // The locked file, open for reading and writing; -1 when not held.
  int Fd() const { return held_ ? fd_.Get() : -1; }
  // Whether the first `bytes` of the locked file can be written however
  // full its folder is: the room is taken now where it was missing. True
  // where the file system cannot tell (then only the write will).
  bool Reserve(std::size_t bytes) const;

 private:
  explicit TableLock(Deadline deadline) noexcept;

  LibraryMutexHold library_mutex_;
  wto::UniqueFd fd_;
  FdIdentity identity_;
  bool held_ = false;
};

}  // namespace wto::login
