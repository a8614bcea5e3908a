// One change of the login table as every later operation sees it: complete
// or not made at all, whatever instant the changing process dies at and
// whichever of its requests fails.
#pragma once

#include "login/lock_file.hpp"

namespace wto::login {

// Readies the table for an operation that holds `lock`: a store that an
// earlier holder left unfinished is completed first. False when the lock is
// not held or that store cannot be completed now: the operation must then
// neither load nor store.
bool OpenTable(const TableLock& lock);

// Stores the in-memory table as one change: the intent record first, then
// the store, then the record is cleared. False when nothing was changed (the
// record could not be written). True once the change stands: complete now,
// or, when a request of the store failed, completed by the next holder.
bool CommitTable(const TableLock& lock);

}  // namespace wto::login
