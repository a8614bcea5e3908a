// The undo of a change: the requests that put back, as it was before the
// change began, everything the change touches.
#pragma once

#include "login/writes.hpp"

namespace wto::login {

// Reads, before `writes` are sent, what they will change, and sets *undo
// to the requests that put it back. The last request needs none: refused,
// it changed nothing. A whole store (its first request deletes the table)
// is undone by the store of the table as the load read it. False when a
// read failed or the table was not loaded for a whole store.
bool UndoFor(const Writes& writes, Writes* undo);

}  // namespace wto::login
