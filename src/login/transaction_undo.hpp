// The undo of a change: the requests that put back, as it was before the
// change began, everything the change touches.
#pragma once

#include "login/writes.hpp"

namespace wto::login {

// Reads, before `writes` are sent, what they will change, and sets *undo
// to the requests that put it back. The last request needs none: refused,
// it changed nothing. False when a read failed, and for a whole store of
// more than one request (its first request deletes the table): its undo is
// the store of the table as its load read it, which the caller passes
// itself (CommitTable).
bool UndoFor(const Writes& writes, Writes* undo);

}  // namespace wto::login
