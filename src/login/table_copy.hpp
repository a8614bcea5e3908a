// The process's copy of the login table: every item's name, and the leaves
// of those the process has read or written since. A check, a query and a
// known user's login answer from it instead of reading the whole table,
// while it is in date:
//
//  - the change count and the lock file (change_count.hpp) are those it was
//    read under: no writer in the library, and no write through the
//    exported wrappers, has changed the tree since;
//  - the private daemon serving is the one it was read from, told by the
//    mark the operation's LockedTable read (tree/daemon_identity.hpp), at no
//    request of its own (a daemon that died took its table with it);
//  - its last full read is less than kCopyLifetime old: a write made behind
//    the library's back (cfgtreectl, a program of its own on the socket)
//    moves no count, and is seen once the copy has aged out.
//
// Until then a write from a stale copy creates nothing a full read would
// not account for: each operation first reads its record's name from the
// tree, and the copy is dropped (and the table read in full) when that is
// not the name the copy holds; a time-out, a new user and every other
// change take the full read.
//
// Under the library mutex, like every operation; a forked child starts with
// its parent's copy, which the count keeps exact for both.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "login/change_count.hpp"
#include "login/intent.hpp"
#include "login/locked_table.hpp"
#include "login/tree_reads.hpp"
#include "login/writes.hpp"

namespace wto::login {

inline constexpr std::chrono::seconds kCopyLifetime{5};

// Called before the first request of every change the library sends to the
// private tree (each Run of transaction.cpp), under the table lock:
// moves the change count, and drops the copy unless the operation said it
// brings the copy up to date itself (TableCopy::ExpectOwnChange).
void BeforeTreeWrite();

class TableCopy {
 public:
  // Checks the copy against the table as `table` holds it now (after
  // BeginTable): drops it when out of date.
  void Open(const LockedTable& table);
  bool Warm() const { return valid_; }
  // After a full read of the names in this operation: the copy from now on
  // (kept for later operations when the lock file has a count).
  void Rebuild(Names&& names);
  void Drop();

  const Names& Table() const { return names_; }
  // The one read of a warm operation: whether item `index` of the tree is
  // `name`. Drops the copy when it is not (or the read failed).
  bool Confirm(int index, const char* name);

  // Leaves of item `index`, from the copy or, when not known yet, read
  // (and kept). False when the read failed. The address is as the load
  // reads it into a record (cut at its size).
  bool Login(int index, std::int32_t* value);
  bool Stamp(int index, std::int32_t* value);
  bool Address(int index, char* buf, std::size_t len);
  // The undo of a known user's login (address, stamp and flag set), when
  // the copy knows those leaves exactly as the tree holds them.
  bool LoginUndo(int index, Writes* undo) const;
  // Whether the tree's stamp of item `index` is `value` as "%d" writes it.
  bool HoldsStamp(int index, std::int32_t value) const;

  // The next change of this operation is one the caller brings the copy up
  // to date for (with the calls below, once it is made): the copy stays in
  // date across it.
  void ExpectOwnChange() { expecting_ = true; }
  void StampWritten(int index, std::int32_t now);
  void LoginWritten(int index, const char* ip, std::int32_t now);
  // What BeforeTreeWrite tells the copy: the count before it moved.
  void CountMoved(const CountKey& before);
  void EndOperation() { expecting_ = false; }

 private:
  struct Leaves {
    std::unique_ptr<char[]> ip;  // as read into a record; null when not known
    std::int32_t stamp = 0;
    std::int32_t login = 0;
    std::uint8_t known = 0;      // kHas* bits
  };
  // The leaves of item `index`, or null past the copy's items.
  const Leaves* At(int index) const;
  Leaves* At(int index);
  // A number leaf from the copy, else read and kept (with `has`, and
  // `exact_bit` when its text is as "%d" writes it).
  bool Number(int index, const char* leaf, std::uint8_t has, std::uint8_t exact_bit, std::int32_t Leaves::*field,
              std::int32_t* value);

  Names names_;
  std::vector<Leaves> leaves_;
  CountKey key_;
  DaemonIdentity daemon_;
  std::chrono::steady_clock::time_point read_at_{};
  // Of the current operation: the table's count and daemon when it began.
  CountKey open_key_;
  DaemonIdentity open_daemon_;
  std::chrono::steady_clock::time_point opened_at_{};
  bool countable_ = false;  // the lock file has a count: a rebuilt copy is kept
  bool valid_ = false;
  bool expecting_ = false;
};

// The process's copy.
TableCopy& ProcessCopy();

// Holds the process's copy for one operation; ends the operation's
// expectations on every way out.
class CopyTurn {
 public:
  explicit CopyTurn(const LockedTable& table) : copy_(ProcessCopy()) { copy_.Open(table); }
  ~CopyTurn() { copy_.EndOperation(); }
  CopyTurn(const CopyTurn&) = delete;
  CopyTurn& operator=(const CopyTurn&) = delete;
  TableCopy& Copy() { return copy_; }

 private:
  TableCopy& copy_;
};

}  // namespace wto::login
