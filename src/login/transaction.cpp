#include "login/transaction.hpp"

#include <chrono>

#include "login/build_variants.hpp"
#include "login/outcome.hpp"
#include "login/table.hpp"
#include "login/table_copy.hpp"
#include "login/transaction_undo.hpp"
#include "tree/daemon_identity.hpp"
#include "tree/private_tree.hpp"

namespace wto::login {
namespace {

// Ends a change's record: clears it, or leaves the sweep's where the
// operation leaves a sweep due.
bool EndRecord(const LockedTable& table) {
  return table.SweepDue() ? WriteIntent(table.Fd(), SweepRecord()) : ClearIntent(table.Fd());
}

// What the check of the serving daemon after a change's requests says of
// them: made by ours, perhaps made (no answer), or taken by another.
ChangeResult AfterCheck(tree::Serving serving) {
  switch (serving) {
    case tree::Serving::kSame: return ChangeResult::kMade;
    case tree::Serving::kFailed: return ChangeResult::kPending;
    case tree::Serving::kOther:
    case tree::Serving::kUnmarked: break;
  }
  return ChangeResult::kOtherDaemon;
}

// The library's own request, under the lock: the count moved already (Run).
int Send(const Write& write) {
  return write.kind == Write::kDel ? tree::Del(write.path.c_str()) : tree::Set(write.path.c_str(), write.value.c_str());
}

// Whether the node at `path` is not there (read by the library's means).
bool Gone(const std::string& path) {
  char text[2];
  return tree::GetNode(path.c_str(), sizeof text, text) == Read::kMissing;
}

// Sends `writes` in order, then checks that the daemon that took them is
// `daemon`: kMade, kRefused (a request refused twice while our daemon
// answers), kPending (a request or the check failed, or `until` passed
// with the rest unsent) or kOtherDaemon. The change count moves before the
// first request (table_copy.hpp). The client's result of a failed request
// is not trusted to say why (a client may give -1 for everything): the
// check tells a daemon that failed or was replaced from one that refused, a
// refusal is told from a passing fault by a second try, and a delete that
// fails where there is nothing to delete (a client may call that a
// failure) has its effect. *serving is what the last check found.
ChangeResult Run(const Writes& writes, const DaemonIdentity& daemon, tree::Serving* serving,
                 Deadline until = Deadline::max()) {
  *serving = tree::Serving::kSame;
  const bool bounded = until != Deadline::max();
  if (!writes.empty()) BeforeTreeWrite();
  for (const Write& write : writes) {
    if (bounded && std::chrono::steady_clock::now() >= until) return ChangeResult::kPending;
    if (Send(write) == 0) continue;
    *serving = tree::Check(daemon);
    const ChangeResult checked = AfterCheck(*serving);
    if (checked != ChangeResult::kMade) return checked;
    if (Send(write) == 0 || (write.kind == Write::kDel && Gone(write.path))) continue;
    return ChangeResult::kRefused;
  }
  *serving = tree::Check(daemon);
  return AfterCheck(*serving);
}

// What a request of ours may have left in a daemon that took the place of
// the operation's: that daemon has no mark, so no operation has reached it
// but ours (the lock is ours), and any table it holds is one we began.
void LeaveNothingIn(tree::Serving serving) {
  if (serving != tree::Serving::kUnmarked) return;
  BeforeTreeWrite();
  tree::Del(schema::kRootPath);
}

// Requests that need no record (one alone is made or not; the flags of an
// ending are each made or not), made only by the operation's daemon.
bool RunWithoutRecord(const LockedTable& table, const Writes& writes) {
  if (!table.Held() || !table.Daemon().Known()) return false;
  tree::Serving serving{};
  const ChangeResult ran = Run(writes, table.Daemon(), &serving);
  if (ran == ChangeResult::kOtherDaemon) LeaveNothingIn(serving);
  return ran == ChangeResult::kMade;
}

// The change's requests, or, where the daemon refuses one for good, the
// undo: kMade also when the change was undone (*undone is then true, and
// *restored, when asked, tells whether the undo was whole).
ChangeResult RunOrUndo(const Intent& intent, tree::Serving* serving, bool* undone, bool* restored = nullptr,
                       Deadline until = Deadline::max()) {
  const ChangeResult ran = Run(intent.writes, intent.daemon, serving, until);
  *undone = ran == ChangeResult::kRefused;
  if (ran != ChangeResult::kRefused) return ran;
  // An undo the tree refuses too (another client grew the tree meanwhile)
  // is left as far as it got: sent again, it would fail again.
  const ChangeResult undo = Run(intent.undo, intent.daemon, serving, until);
  if (restored != nullptr) *restored = undo == ChangeResult::kMade;
  return undo == ChangeResult::kRefused ? ChangeResult::kMade : undo;
}

// A change's result as an operation's outcome. CommitEnding first mends
// the results it can (it ends the sessions by their flags where the change
// could not be made), and a request without a record is made or not.
int OutcomeOf(ChangeResult result) {
  switch (result) {
    case ChangeResult::kMade:
    case ChangeResult::kPending: return kDone;
    case ChangeResult::kRefused:
    case ChangeResult::kUndone:
    case ChangeResult::kNotMade:
    case ChangeResult::kNoRecord:
    case ChangeResult::kOtherDaemon: break;
  }
  return kTreeFailed;
}

}  // namespace

ChangeResult Change(LockedTable& table, const Writes& writes, const Writes* undo) {
  if (!table.Held() || !table.Daemon().Known()) return ChangeResult::kNotMade;
  tree::Serving serving{};
  if constexpr (!kIntentRecord) return Run(writes, table.Daemon(), &serving);
  Intent intent{writes, {}, table.Daemon()};
  if (undo != nullptr) {
    intent.undo = *undo;
  } else if (!UndoFor(writes, &intent.undo)) {
    return ChangeResult::kNotMade;
  }
  const std::string record = EncodeIntent(intent);
  if (record.empty()) return ChangeResult::kNoRecord;
  if (!WriteIntent(table.Fd(), record)) {
    // What was written fails the checksum; clear it all the same.
    EndRecord(table);
    return ChangeResult::kNoRecord;
  }
  bool undone = false;
  bool restored = false;
  switch (RunOrUndo(intent, &serving, &undone, &restored)) {
    case ChangeResult::kMade: break;
    case ChangeResult::kOtherDaemon: DropForOtherDaemon(table, serving); return ChangeResult::kOtherDaemon;
    default: return ChangeResult::kPending;
  }
  EndRecord(table);
  return !undone ? ChangeResult::kMade : restored ? ChangeResult::kUndone : ChangeResult::kRefused;
}

ChangeResult Replay(const Intent& intent, tree::Serving* serving, Deadline until) {
  bool undone = false;
  return RunOrUndo(intent, serving, &undone, nullptr, until);
}

void DropForOtherDaemon(LockedTable& table, tree::Serving serving) {
  LeaveNothingIn(serving);
  ClearIntent(table.Fd());
}

int Commit(LockedTable& table, const Writes& writes, const Writes* undo) {
  return OutcomeOf(Change(table, writes, undo));
}

int CommitOne(LockedTable& table, const Write& write) { return RunWithoutRecord(table, {write}) ? kDone : kTreeFailed; }

int CommitEnding(LockedTable& table, const Writes& writes, const std::vector<int>& ending, const Writes* undo) {
  const ChangeResult result = Change(table, writes, undo);
  switch (result) {
    case ChangeResult::kMade:
    case ChangeResult::kPending: return kDone;
    // The items may not be where they were: their flags are not known.
    case ChangeResult::kRefused:
    case ChangeResult::kNotMade:
    case ChangeResult::kOtherDaemon: return kTreeFailed;
    // No room in the lock file for the record, or in the tree for the
    // records moved down (refused and undone): the flags fit either way.
    case ChangeResult::kNoRecord:
    case ChangeResult::kUndone: break;
  }
  // A single request needs no record: it is made or not.
  if (result == ChangeResult::kNoRecord && writes.size() == 1) return RunWithoutRecord(table, writes) ? kDone : kTreeFailed;
  // Refused with no session named to end by flag (the delete of the whole
  // table, which reads nothing): nothing ended.
  if (result == ChangeResult::kUndone && ending.empty()) return kTreeFailed;
  Writes flags;
  for (const int item : ending) flags.push_back({Write::kSet, ItemPath(item, schema::kLogin), "0"});
  if (!RunWithoutRecord(table, flags)) return kTreeFailed;
  if constexpr (kIntentRecord) {
    // Over what is there already: a full folder may still take it.
    table.SetSweepDue(true);
    WriteIntent(table.Fd(), SweepRecord());
  }
  return kDone;
}

namespace {

// The undo of the whole store `store`: the store of the table as `load`
// read it. A store of an empty table is one request, the delete, which
// needs none (refused, it changed nothing); any other needs the whole load.
bool WholeStoreUndo(const Writes& store, const Load& load, Writes* undo) {
  undo->clear();
  if (store.size() < 2) return true;
  if (!load.Whole()) return false;
  *undo = load.StoreAsRead();
  return true;
}

}  // namespace

int CommitTable(LockedTable& table, const Load& load) {
  const Writes store = TableWrites(*p_wto_list);
  Writes undo;
  if (!WholeStoreUndo(store, load, &undo)) return kTreeFailed;
  return Commit(table, store, &undo);
}

int CommitTableEnding(LockedTable& table, const Load& load) {
  const Writes store = TableWrites(*p_wto_list);
  Writes undo;
  if (!WholeStoreUndo(store, load, &undo)) return kTreeFailed;
  return CommitEnding(table, store, load.ItemsNotIn(*p_wto_list), &undo);
}

}  // namespace wto::login
