// One change of the login table as every later operation sees it: complete
// or not made at all, whatever instant the changing process dies at and
// whichever of its requests fails.
#pragma once

#include <vector>

#include "login/intent.hpp"
#include "login/lock/table_lock.hpp"
#include "login/scan.hpp"
#include "login/writes.hpp"

namespace wto::login {

// The private daemon an operation works with, told by its mark
// (tree/daemon_identity.hpp) once the operation holds the lock. Each change
// checks after its requests that this daemon still serves: when another
// took its place (this one died), the change fails, its record is dropped,
// and what its requests left in the new daemon, one that no operation had
// reached, is deleted; so a table read from one daemon never stays in
// another. Held() is false when the lock is not held. A daemon that could
// not be given a mark (it refuses writes, or failed) leaves Identity()
// unknown: reads go on, and every change, and any record left pending, is
// refused.
class DaemonPin {
 public:
  explicit DaemonPin(const TableLock& lock) noexcept;
  ~DaemonPin();
  DaemonPin(const DaemonPin&) = delete;
  DaemonPin& operator=(const DaemonPin&) = delete;

  bool Held() const { return held_; }
  const DaemonIdentity& Identity() const { return identity_; }

 private:
  DaemonIdentity identity_;
  bool held_ = false;
};

// Readies the table for an operation that holds `lock` and `daemon`: a
// change that an earlier holder left unfinished is completed first (or
// undone, when the tree refuses it for good), and a sweep left due is made.
// False when the lock or the daemon is not held or that change cannot be
// completed now: the operation must then neither read the table nor
// change it.
bool OpenTable(const TableLock& lock, const DaemonPin& daemon);

// OpenTable in two steps, for an operation that reads the names only when
// it must (table_copy.hpp): BeginTable completes a change left unfinished
// (kReady, or kFailed as OpenTable's false) or finds a sweep due, which
// NamesOnOpening then makes on the first read of the names, as
// OpenTableNames does.
enum class Opening { kReady, kSweepDue, kFailed };
Opening BeginTable(const TableLock& lock, const DaemonPin& daemon);
Scan NamesOnOpening(const TableLock& lock, Opening opening, Names* names);

// OpenTable, then the operation's first read of the names (ScanNames), which
// a sweep left due shares: it reads only the flags besides, and the leaves
// of the items it moves only where the lock file has room for its record.
// *names is what the tree holds after it. kFailed where OpenTable fails.
Scan OpenTableNames(const TableLock& lock, const DaemonPin& daemon, Names* names);

// Sends `writes` as one change: the intent record first, then the requests,
// then the record is cleared. False when nothing was changed (the record
// could not be written, a read for its undo failed, or the tree refused a
// request for good and the change was undone). True once the change
// stands: complete now, or, when a request failed, completed by the next
// holder. `undo`, when given, puts back what `writes` touch (the caller
// read it already); else it is read here (transaction_undo.hpp).
bool Commit(const TableLock& lock, const Writes& writes, const Writes* undo = nullptr);

// One request, which needs no record: it is made or not. False when it
// failed or another daemon took it.
bool CommitOne(const TableLock& lock, const Write& write);

// Commit of the whole store of the in-memory table.
bool CommitTable(const TableLock& lock);

// Commit of a change that ends the sessions of the tree's items `ending`
// (a logout, a time-out, a purge). Where its record cannot be written (the
// lock file's folder full, the record past its bound) or the tree refuses
// it for good (no room for the records it moves down), the sessions still
// end: each item's login flag is set to 0, one request each, which every
// check reads as "not logged in"; a sweep is left due, and the next holder
// that can write its record removes the items (once: refused by the tree
// again, the items stay, logged out). True when the sessions ended.
bool CommitEnding(const TableLock& lock, const Writes& writes, const std::vector<int>& ending,
                  const Writes* undo = nullptr);

// CommitEnding of the whole store of the in-memory table: the items
// ending are the loaded records it no longer holds.
bool CommitTableEnding(const TableLock& lock);

}  // namespace wto::login
