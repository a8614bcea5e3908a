// One change of the login table as every later operation sees it: complete
// or not made at all, whatever instant the changing process dies at and
// whichever of its requests fails.
#pragma once

#include "login/lock_file.hpp"
#include "login/writes.hpp"

namespace wto::login {

// Readies the table for an operation that holds `lock`: a change that an
// earlier holder left unfinished is completed first. False when the lock is
// not held or that change cannot be completed now: the operation must then
// neither read the table nor change it.
bool OpenTable(const TableLock& lock);

// Sends `writes` as one change: the intent record first, then the requests,
// then the record is cleared. False when nothing was changed (the record
// could not be written). True once the change stands: complete now, or,
// when a request failed, completed by the next holder.
bool Commit(const TableLock& lock, const Writes& writes);

// Commit of the whole store of the in-memory table.
bool CommitTable(const TableLock& lock);

}  // namespace wto::login
