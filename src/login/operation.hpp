// The frame the login operations that look records up run in: the table
// lock, the daemon pinned, a change left pending by an earlier holder completed, the first read
// of the names, and the in-memory table emptied on every way out. The delete
// of the whole table reads nothing, so it takes the lock itself.
#pragma once

#include <optional>
#include <utility>

#include "login/build_variants.hpp"
#include "login/lock/table_lock.hpp"
#include "login/outcome.hpp"
#include "login/scan.hpp"
#include "login/store.hpp"
#include "login/table.hpp"
#include "login/table_copy.hpp"
#include "login/transaction.hpp"

namespace wto::login {

// Empties the table when the operation's scope ends, on every path.
class ClearTableOnExit {
 public:
  ClearTableOnExit() = default;
  ~ClearTableOnExit() { wto_clearList(); }
  ClearTableOnExit(const ClearTableOnExit&) = delete;
  ClearTableOnExit& operator=(const ClearTableOnExit&) = delete;
};

// `body(lock, daemon)` with the table lock held and the daemon pinned;
// `busy` when the lock is not held.
template <typename Result, typename Body>
Result OnLockedTable(Result busy, Body&& body) {
  TableLock lock;
  ClearTableOnExit clear;
  if (!lock.Held()) return busy;
  const DaemonPin daemon(lock);
  return std::forward<Body>(body)(lock, daemon);
}

// After the first read of the names (`scan`): `regular()` on a tree the
// library writes itself, or `whole(lock)` on any other.
template <typename Result, typename Whole, typename Regular>
Result OnNames(const TableLock& lock, Scan scan, Result failed, Whole& whole, Regular&& regular) {
  switch (scan) {
    case Scan::kFailed: return failed;
    case Scan::kIrregular: return whole(lock);
    case Scan::kRegular: break;
  }
  return std::forward<Regular>(regular)();
}

// Runs `regular(lock, names)` on a tree the library writes itself, or
// `whole(lock)` (whole_table.hpp: load everything, change, store
// everything) on any other, which the whole store then puts right. `busy`
// when the lock is not held; `failed` when no daemon answers, a pending
// change cannot be completed or the names cannot be read: nothing is then
// read or changed.
//
// The rule that makes the two one operation: on any tree that the regular
// way takes, both ways leave the same tree and give the same result; the
// regular way only reads and writes fewer nodes (the nodes it leaves alone
// are those the whole store would write back as they were). A change to
// one way is a change to the other. tests/login/differential_test.cpp runs
// the library against the whole-table algorithm (tests/login/whole_table.hpp)
// on every operation and tree shape.
template <typename Result, typename Whole, typename Regular>
Result WithTable(Result busy, Result failed, Whole&& whole, Regular&& regular) {
  return OnLockedTable(busy, [&](const TableLock& lock, const DaemonPin& daemon) -> Result {
    if constexpr (kWholeTableOnly) return OpenTable(lock, daemon) ? whole(lock) : failed;
    Names names;
    const Scan scan = OpenTableNames(lock, daemon, &names);
    return OnNames(lock, scan, failed, whole, [&]() -> Result { return regular(lock, names); });
  });
}

// The same for an answer that does not tell the two apart.
template <typename Result, typename Whole, typename Regular>
Result WithTable(Result failed, Whole&& whole, Regular&& regular) {
  return WithTable(failed, failed, std::forward<Whole>(whole), std::forward<Regular>(regular));
}

// WithTable for an operation that can answer from the process's copy of
// the table (table_copy.hpp): `copied(lock, copy, fresh)` runs on the copy
// while it is in date (fresh false: it confirms its record with one read,
// and gives nullopt, having sent nothing, when the copy turns out stale or
// the answer needs the full read), else on the names read in full now
// (fresh true), which become the copy. A sweep left due reads the names and
// changes the table before the copy is looked at.
template <typename Result, typename Whole, typename Copied>
Result WithTableCopy(Result busy, Result failed, Whole&& whole, Copied&& copied) {
  return OnLockedTable(busy, [&](const TableLock& lock, const DaemonPin& daemon) -> Result {
    if constexpr (kWholeTableOnly) return OpenTable(lock, daemon) ? whole(lock) : failed;
    const Opening opening = BeginTable(lock, daemon);
    if (opening == Opening::kFailed) return failed;
    Names names;
    std::optional<Scan> scan;
    if (opening == Opening::kSweepDue) scan = NamesOnOpening(lock, opening, &names);
    if (scan == Scan::kFailed) return failed;
    CopyTurn turn(daemon);
    TableCopy& copy = turn.Copy();
    if (copy.Warm()) {
      if (const std::optional<Result> answer = copied(lock, copy, false)) return *answer;
      copy.Drop();
    }
    if (!scan) scan = ScanNames(&names);
    return OnNames(lock, *scan, failed, whole, [&]() -> Result {
      copy.Rebuild(std::move(names));
      return copied(lock, copy, true).value_or(failed);
    });
  });
}

// A change of the table: both ways return its outcome (outcome.hpp).
template <typename Whole, typename Regular>
int ChangeTable(Whole&& whole, Regular&& regular) {
  return WithTable(kLockBusy, kTreeFailed, std::forward<Whole>(whole), std::forward<Regular>(regular));
}

// Runs `body()` with the whole table loaded into memory under the lock, a
// change left pending by an earlier holder completed first: the listing and
// the snapshot, which read every record and change nothing. kLockBusy or
// kTreeFailed as ChangeTable, and then `body` is not run.
template <typename Body>
int WithLoadedTable(Body&& body) {
  TableLock lock;
  ClearTableOnExit clear;
  if (!lock.Held()) return kLockBusy;
  const DaemonPin daemon(lock);
  if (!OpenTable(lock, daemon) || !wto_loadList()) return kTreeFailed;
  return std::forward<Body>(body)();
}

}  // namespace wto::login
