// Readying the table for an operation that holds it (locked_table.hpp):
// a change that an earlier holder left unfinished is completed first (or
// undone, when the tree refuses it for good), and a sweep left due is made
// on the first read of the names. Until then the operation neither reads
// the table nor changes it.
#pragma once

#include "login/locked_table.hpp"
#include "login/tree_reads.hpp"

namespace wto::login {

enum class Opening {
  kReady,     // nothing left pending: the table may be read
  kSweepDue,  // a sweep is due: the first read of the names makes it
  kFailed,    // a change left pending could not be completed now
};

// The first step: the record left in the lock file.
Opening BeginTable(LockedTable& table);

// The operation's first read of the names after BeginTable (kFailed when
// that failed), which a sweep left due shares: it reads only the flags
// besides, and the leaves of the items it moves only where the lock file
// has room for its record. *names is what the tree holds after it.
//
// names->regular chooses the operation's way (operation.hpp). The bench's
// whole-table build (build_variants.hpp) reads no names here unless a sweep
// needs them, and always takes the whole way.
Read NamesOnOpening(LockedTable& table, Opening opening, Names* names);

// Both steps, for an operation that reads the names.
Read OpenTableNames(LockedTable& table, Names* names);

// Both steps, for an operation that reads the whole table or none of it:
// false where BeginTable or the sweep failed.
bool OpenTable(LockedTable& table);

}  // namespace wto::login
