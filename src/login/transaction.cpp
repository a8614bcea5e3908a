#include "login/transaction.hpp"

#include <string>

#include "login/build_variants.hpp"
#include "login/scan.hpp"
#include "login/store.hpp"
#include "login/table.hpp"
#include "login/transaction_undo.hpp"
#include "tree/daemon_identity.hpp"
#include "tree/private_tree.hpp"

namespace wto::login {
namespace {

// The daemon of the operation running on this thread; Commit names it in
// the record.
thread_local const DaemonPin* t_pin = nullptr;

enum class Made {
  kDone,      // complete
  kPending,   // a request failed: the next holder completes it
  kUndone,    // refused for good, and put back as it was
  kFailed,    // a read failed: nothing was changed
  kNoRecord,  // the record could not be written: nothing was changed
  kStale,     // another daemon serves the socket: nothing stands
};

// Whether the operation on this thread leaves a sweep due: the record it
// clears is then replaced by the sweep's.
thread_local bool t_sweep_due = false;

bool Settle(int fd) { return t_sweep_due ? WriteIntent(fd, SweepRecord()) : ClearIntent(fd); }

enum class Ran {
  kDone,     // every request made, by the operation's daemon
  kRefused,  // the operation's daemon answers, and refused a request twice
  kFailed,   // a request or the check after it failed: perhaps made
  kStale,    // another daemon serves the socket
};

Ran Judged(tree::Serving serving) {
  switch (serving) {
    case tree::Serving::kSame: return Ran::kDone;
    case tree::Serving::kFailed: return Ran::kFailed;
    case tree::Serving::kOther:
    case tree::Serving::kUnmarked: break;
  }
  return Ran::kStale;
}

int Send(const Write& write) {
  return write.kind == Write::kDel ? wto_xml_del(write.path.c_str())
                                   : wto_xml_set_str(write.path.c_str(), write.value.c_str());
}

// Whether the node at `path` is not there (read by the library's means).
bool Gone(const std::string& path) {
  char text[2];
  return tree::GetNode(path.c_str(), sizeof text, text) == tree::Node::kMissing;
}

// Sends `writes` in order, then checks that the daemon that took them is
// `daemon`. The client's result of a failed request is not trusted to say
// why (a client may give -1 for everything): the check tells a daemon that
// failed or was replaced from one that refused, a refusal is told from a
// passing fault by a second try, and a delete that fails where there is
// nothing to delete (a client may call that a failure) has its effect.
Ran Run(const Writes& writes, const DaemonIdentity& daemon) {
  for (const Write& write : writes) {
    if (Send(write) == 0) continue;
    const Ran judged = Judged(tree::Check(daemon));
    if (judged != Ran::kDone) return judged;
    if (Send(write) == 0 || (write.kind == Write::kDel && Gone(write.path))) continue;
    return Ran::kRefused;
  }
  return Judged(tree::Check(daemon));
}

// What a request of ours may have left in a daemon that took the place of
// the operation's: that daemon has no mark, so no operation has reached it
// but ours (the lock is ours), and any table it holds is one we began.
void LeaveNothingIn(tree::Serving serving) {
  if (serving == tree::Serving::kUnmarked) wto_xml_del(wto::schema::kRootPath);
}

// Requests that need no record (one alone is made or not; the flags of an
// ending are each made or not), made only by the operation's daemon.
bool RunWithoutRecord(const Writes& writes) {
  if (t_pin == nullptr || !t_pin->Identity().Known()) return false;
  const Ran ran = Run(writes, t_pin->Identity());
  if (ran == Ran::kStale) LeaveNothingIn(tree::Check(t_pin->Identity()));
  return ran == Ran::kDone;
}

// The change's requests, or, where the daemon refuses one for good, the
// undo. kDone also when the change was undone (*undone is then true).
Ran RunOrUndo(const Intent& intent, bool* undone) {
  const Ran ran = Run(intent.writes, intent.daemon);
  *undone = ran == Ran::kRefused;
  if (ran != Ran::kRefused) return ran;
  // An undo the tree refuses too (another client grew the tree meanwhile)
  // is left as far as it got: sent again, it would fail again.
  const Ran undo = Run(intent.undo, intent.daemon);
  return undo == Ran::kRefused ? Ran::kDone : undo;
}

// A change that found another daemon serving: the record, meant for the
// daemon that is gone, is dropped, and what our requests may have left in
// the new one is removed.
Made Stale(const TableLock& lock, const DaemonIdentity& daemon) {
  LeaveNothingIn(tree::Check(daemon));
  ClearIntent(lock.Fd());
  return Made::kStale;
}

Made Change(const TableLock& lock, const Writes& writes, const Writes* undo) {
  if (!lock.Held() || t_pin == nullptr || !t_pin->Identity().Known()) return Made::kFailed;
  if constexpr (!kIntentRecord) {
    switch (Run(writes, t_pin->Identity())) {
      case Ran::kDone: return Made::kDone;
      case Ran::kRefused: return Made::kUndone;
      case Ran::kFailed: return Made::kPending;
      case Ran::kStale: break;
    }
    return Made::kStale;
  }
  Intent intent{writes, {}, t_pin->Identity()};
  if (undo != nullptr) {
    intent.undo = *undo;
  } else if (!UndoFor(writes, &intent.undo)) {
    return Made::kFailed;
  }
  const std::string record = EncodeIntent(intent);
  if (record.empty()) return Made::kNoRecord;
  if (!WriteIntent(lock.Fd(), record)) {
    // What was written fails the checksum; clear it all the same.
    Settle(lock.Fd());
    return Made::kNoRecord;
  }
  bool undone = false;
  switch (RunOrUndo(intent, &undone)) {
    case Ran::kDone: break;
    case Ran::kRefused:
    case Ran::kFailed: return Made::kPending;
    case Ran::kStale: return Stale(lock, intent.daemon);
  }
  Settle(lock.Fd());
  return undone ? Made::kUndone : Made::kDone;
}

// Removes the items whose login flag is 0: the sessions that a change
// without a record ended. True when the operation may go on.
bool Sweep(const TableLock& lock) {
  Names names;
  switch (ScanNames(&names)) {
    case Scan::kFailed: return false;
    // The whole store of the next change puts such a tree right; until
    // then the items read as logged out.
    case Scan::kIrregular: return ClearIntent(lock.Fd());
    case Scan::kRegular: break;
  }
  std::vector<bool> gone(names.names.size(), false);
  bool any = false;
  for (int index = 1; index <= names.Count(); ++index) {
    int32_t login = 0;
    if (!ReadNumber(index, wto::schema::kLogin, &login)) return false;
    gone[static_cast<std::size_t>(index - 1)] = login == 0;
    any = any || login == 0;
  }
  Writes writes;
  Writes undo;
  if (!any) return ClearIntent(lock.Fd());
  if (!RemovalWrites(names, gone, &writes, &undo)) return false;
  switch (Change(lock, writes, &undo)) {
    case Made::kDone:
    case Made::kUndone: return true;
    case Made::kPending:
    case Made::kFailed:
    case Made::kStale: return false;
    // Still no room: the sweep stays due.
    case Made::kNoRecord:
      t_sweep_due = true;
      WriteIntent(lock.Fd(), SweepRecord());
      return true;
  }
  return false;
}

}  // namespace

DaemonPin::DaemonPin(const TableLock& lock) noexcept {
  if (!lock.Held()) return;
  // A daemon that cannot take a mark (one that refuses every write, or
  // has failed) may still answer reads: the operation goes on, and only
  // its changes are refused.
  if (!tree::ServingDaemon(&identity_)) identity_ = {};
  held_ = true;
  t_pin = this;
}

DaemonPin::~DaemonPin() {
  if (held_) t_pin = nullptr;
}

bool OpenTable(const TableLock& lock, const DaemonPin& daemon) {
  if (!lock.Held() || !daemon.Held()) return false;
  ForgetLoaded();
  if constexpr (!kIntentRecord) return true;
  t_sweep_due = false;
  std::string record;
  switch (ReadIntent(lock.Fd(), &record)) {
    case Pending::kNone: return true;
    case Pending::kError: return false;
    case Pending::kFound: break;
  }
  // Whose the record is cannot be told without the daemon's mark: it is
  // left as it is, and so is the table.
  if (!daemon.Identity().Known()) return false;
  Intent intent;
  switch (DecodeIntent(record, daemon.Identity(), &intent)) {
    // Cut short by its writer's death before the change began: the tree
    // is as it was.
    case Decoded::kDamaged: return ClearIntent(lock.Fd());
    case Decoded::kSweep: return Sweep(lock);
    case Decoded::kChange: break;
  }
  // Meant for a daemon that is gone: its table went with it.
  if (!intent.daemon.Known() || !(intent.daemon == daemon.Identity())) return ClearIntent(lock.Fd());
  bool undone = false;
  switch (RunOrUndo(intent, &undone)) {
    case Ran::kDone: return ClearIntent(lock.Fd());
    case Ran::kRefused:
    case Ran::kFailed: return false;
    case Ran::kStale: Stale(lock, intent.daemon); return false;
  }
  return false;
}

bool Commit(const TableLock& lock, const Writes& writes, const Writes* undo) {
  const Made made = Change(lock, writes, undo);
  return made == Made::kDone || made == Made::kPending;
}

bool CommitOne(const TableLock& lock, const Write& write) { return lock.Held() && RunWithoutRecord({write}); }

bool CommitTable(const TableLock& lock) { return Commit(lock, TableWrites(*p_wto_list)); }

bool CommitEnding(const TableLock& lock, const Writes& writes, const std::vector<int>& ending, const Writes* undo) {
  switch (Change(lock, writes, undo)) {
    case Made::kDone:
    case Made::kPending: return true;
    case Made::kUndone:
    case Made::kFailed:
    case Made::kStale: return false;
    case Made::kNoRecord: break;
  }
  // A single request needs no record: it is made or not.
  if (writes.size() == 1) return RunWithoutRecord(writes);
  Writes flags;
  for (const int item : ending) flags.push_back({Write::kSet, ItemPath(item, wto::schema::kLogin), "0"});
  if (!RunWithoutRecord(flags)) return false;
  if constexpr (kIntentRecord) {
    // Over what is there already: a full folder may still take it.
    t_sweep_due = true;
    WriteIntent(lock.Fd(), SweepRecord());
  }
  return true;
}

bool CommitTableEnding(const TableLock& lock) {
  return CommitEnding(lock, TableWrites(*p_wto_list), LoadedItemsNotIn(*p_wto_list));
}

}  // namespace wto::login
