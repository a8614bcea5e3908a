// One change of the login table as every later operation sees it: complete
// or not made at all, whatever instant the changing process dies at and
// whichever of its requests fails.
#pragma once

#include <vector>

#include "login/intent.hpp"
#include "login/load.hpp"
#include "login/locked_table.hpp"
#include "login/writes.hpp"
#include "support/library_mutex.hpp"
#include "tree/daemon_identity.hpp"

namespace wto::login {

// What sending a change came to.
enum class ChangeResult {
  kMade,         // every request made, by the operation's daemon
  kPending,      // a request, or the check after them, failed: perhaps made;
                 // the record stands, so the next holder completes it (the
                 // bench's build without the record leaves it half made)
  kRefused,      // the daemon refused a request for good, and the change was
                 // not put back whole: left as far as it got
  kUndone,       // refused for good, and put back as it was
  kNotMade,      // a read for the undo failed, or the daemon has no mark:
                 // nothing was sent
  kNoRecord,     // the intent record could not be written: nothing was sent
  kOtherDaemon,  // another daemon serves the socket: nothing of it stands
};

// Sends `writes` as one change: the intent record first, then the requests,
// then the record is cleared (or replaced by a sweep's, when one is due).
// `undo`, when given, puts back what `writes` touch (the caller read it
// already); else it is read here (transaction_undo.hpp).
ChangeResult Change(LockedTable& table, const Writes& writes, const Writes* undo = nullptr);

// Completes the change of a record found pending, meant for the
// operation's daemon, or undoes it where the daemon refuses it for good;
// stops with the rest unsent once `until` passed (kPending). kMade also
// when it was undone. *serving is what the last check of the daemon found.
ChangeResult Replay(const Intent& intent, tree::Serving* serving, Deadline until);

// After kOtherDaemon, with what the check found serving: the record, meant
// for a daemon that is gone, is dropped, and what our requests may have
// left in the new one is removed.
void DropForOtherDaemon(LockedTable& table, tree::Serving serving);

// The operations' commits, each with its outcome (outcome.hpp): kDone once
// the change stands (complete now or, when a request failed, completed by
// the next holder), else kTreeFailed: nothing was changed, or, refused for
// good and not put back whole, it was left as far as it got (kRefused).
int Commit(LockedTable& table, const Writes& writes, const Writes* undo = nullptr);

// One request, which needs no record: it is made or not.
int CommitOne(LockedTable& table, const Write& write);

// Commit of a change that ends the sessions of the tree's items `ending`
// (a logout, a time-out, a purge). Where its record cannot be written (the
// lock file's folder full, the record past its bound) or the tree refuses
// it for good (no room for the records it moves down), the sessions still
// end: each item's login flag is set to 0, one request each, which every
// check reads as "not logged in"; a sweep is left due, and the next holder
// that can write its record removes the items (once: refused by the tree
// again, the items stay, logged out). kDone when the sessions ended.
int CommitEnding(LockedTable& table, const Writes& writes, const std::vector<int>& ending,
                 const Writes* undo = nullptr);

// The whole store of the in-memory table, undone by the store of the table
// as `load` read it: a plain commit, and one that ends the sessions of the
// loaded records the table no longer holds.
int CommitTable(LockedTable& table, const Load& load);
int CommitTableEnding(LockedTable& table, const Load& load);

}  // namespace wto::login
