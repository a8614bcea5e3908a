// One login operation's hold on the table, from its first read to its last
// change: the table lock, the private daemon the operation works with, and
// the in-memory table, emptied on every way out (while the lock is still
// held; an operation that did not get the lock leaves it alone).
#pragma once

#include "login/intent.hpp"
#include "login/lock/table_lock.hpp"

namespace wto::login {

class LockedTable {
 public:
  // Takes the lock (Held() false when it could not be had in time), then
  // tells the serving daemon by its mark (tree/daemon_identity.hpp).
  LockedTable() noexcept;
  ~LockedTable();
  LockedTable(const LockedTable&) = delete;
  LockedTable& operator=(const LockedTable&) = delete;

  bool Held() const { return lock_.Held(); }
  const TableLock& Lock() const { return lock_; }
  // The locked file, which holds the intent record; -1 when not held.
  int Fd() const { return lock_.Fd(); }

  // The daemon the operation works with. Each change checks after its
  // requests that it still serves: when another took its place (this one
  // died), the change fails, its record is dropped, and what its requests
  // left in the new daemon, one that no operation had reached, is deleted;
  // so a table read from one daemon never stays in another. Unknown when
  // the daemon could not be given a mark (it refuses writes, or failed):
  // reads go on, and every change, and any record left pending, is refused.
  const DaemonIdentity& Daemon() const { return daemon_; }

  // Whether the operation leaves a sweep due (opening.cpp, and CommitEnding
  // of transaction.hpp): the record it clears at the end of a change is then
  // replaced by the sweep's.
  bool SweepDue() const { return sweep_due_; }
  void SetSweepDue(bool due) { sweep_due_ = due; }

 private:
  TableLock lock_;
  DaemonIdentity daemon_;
  bool sweep_due_ = false;
};

}  // namespace wto::login
