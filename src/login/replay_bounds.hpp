// What a change found pending in the lock file may do when the next holder
// completes it. The file is shared with whoever else may take the lock
// (root and the daemon's uid share it), so its record is not taken on
// trust: it is completed only when it is a change that one of our
// operations could have made, and only within the call's bound.
#pragma once

#include "login/intent.hpp"
#include "support/library_mutex.hpp"

namespace wto::login {

// Why the record's change (or its undo) goes past what a change of the
// table does, or nullptr when it does not:
//   - every path is one of the table's (schema.hpp): "wto", "/wto",
//     "/wto/count", "/wto/item:N" and its four leaves, N a decimal from 1
//     without a sign or leading zero; no path twice in one list;
//   - the change sets only the count and leaves, deletes only "wto" and
//     whole items; its undo also deletes what the change would create;
//   - the change's values are of the form our operations write: the count
//     and the numbers as "%d" writes them (the count from 1), a name of at
//     most 127 bytes, an address of at most 63; the undo's as the client
//     takes them;
//   - each item the change sets gets what one operation writes into an
//     item: all four leaves (a store, a move, a new login), the address,
//     stamp and flag 1 of a login (the address a valid one), the stamp
//     alone (a reset), or the flag 0 alone (a session ended by its flag);
//   - no item lies past the largest count the record sets or `tree_count`,
//     the count the tree holds now (a change touches only the items of
//     the table before or after it), which also bounds its length.
const char* ReplayProblem(const Intent& intent, int32_t tree_count);

// By when a completion must be done: the call's deadline, but never less
// than a short grace from now, so that a holder that got the lock late in
// its call still completes a change of ordinary size.
Deadline ReplayDeadline();

}  // namespace wto::login
