// The frame every login operation runs in: the table held (the lock, the
// daemon, locked_table.hpp), a change left pending completed first
// (opening.hpp), then the operation's own reads and changes.
//
// Each operation that changes or looks records up has two ways, passed side
// by side:
//  - the regular way, on a tree as the library writes it (Names::regular):
//    from the first read of the names it reads and writes only the nodes it
//    needs;
//  - the whole-table way, on any other tree (one that someone else wrote):
//    load every record, change them in memory, store them all, which puts
//    the tree right.
// The rule that makes the two one operation: on any tree that the regular
// way takes, both ways leave the same tree and give the same result; the
// regular way only reads and writes fewer nodes (the nodes it leaves alone
// are those the whole store would write back as they were). A change to
// one way is a change to the other. tests/login/differential_test.cpp runs
// the library against the whole-table algorithm (tests/login/whole_table.hpp)
// on every operation and tree shape.
#pragma once

#include <optional>
#include <utility>

#include "login/load.hpp"
#include "login/locked_table.hpp"
#include "login/opening.hpp"
#include "login/outcome.hpp"
#include "login/table_copy.hpp"
#include "login/tree_reads.hpp"

namespace wto::login {

// `regular(table, names)` or `whole(table)`, as the first read of the names
// chooses. `busy` when the lock is not held; `failed` when a pending change
// cannot be completed or the names cannot be read: nothing is then read or
// changed.
template <typename Result, typename Regular, typename Whole>
Result WithTable(Result busy, Result failed, Regular&& regular, Whole&& whole) {
  LockedTable table;
  if (!table.Held()) return busy;
  Names names;
  if (OpenTableNames(table, &names) == Read::kFailed) return failed;
  return names.regular ? std::forward<Regular>(regular)(table, names) : std::forward<Whole>(whole)(table);
}

// A change of the table: both ways return its outcome (outcome.hpp).
template <typename Regular, typename Whole>
int ChangeTable(Regular&& regular, Whole&& whole) {
  return WithTable(kLockBusy, kTreeFailed, std::forward<Regular>(regular), std::forward<Whole>(whole));
}

// WithTable for an operation that can answer from the process's copy of the
// table (table_copy.hpp) instead of the regular way's first read:
// `copied(table, copy, fresh)` runs on the copy while it is in date (fresh
// false: it confirms its record with one read, and gives nullopt, having
// sent nothing, when the copy turns out stale or the answer needs the full
// read), else on the names read in full now (fresh true), which become the
// copy. A sweep left due reads the names and changes the table before the
// copy is looked at.
template <typename Result, typename Copied, typename Whole>
Result WithTableCopy(Result busy, Result failed, Copied&& copied, Whole&& whole) {
  LockedTable table;
  if (!table.Held()) return busy;
  const Opening opening = BeginTable(table);
  if (opening == Opening::kFailed) return failed;
  Names names;
  std::optional<Read> read;
  if (opening == Opening::kSweepDue) read = NamesOnOpening(table, opening, &names);
  if (read == Read::kFailed) return failed;
  CopyTurn turn(table);
  TableCopy& copy = turn.Copy();
  if (copy.Warm()) {
    if (const std::optional<Result> answer = copied(table, copy, false)) return *answer;
    copy.Drop();
  }
  if (!read) read = NamesOnOpening(table, Opening::kReady, &names);
  if (read == Read::kFailed) return failed;
  if (!names.regular) return std::forward<Whole>(whole)(table);
  copy.Rebuild(std::move(names));
  return copied(table, copy, true).value_or(failed);
}

// Runs `body()` with the whole table loaded into memory: the listing
// and the snapshot, which read every record and change nothing. kLockBusy
// or kTreeFailed as ChangeTable, and then `body` is not run.
template <typename Body>
int WithLoadedTable(Body&& body) {
  LockedTable table;
  if (!table.Held()) return kLockBusy;
  Load load;
  if (!OpenTable(table) || load.All() == Read::kFailed) return kTreeFailed;
  return std::forward<Body>(body)();
}

}  // namespace wto::login
