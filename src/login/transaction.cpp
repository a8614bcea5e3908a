#include "login/transaction.hpp"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>

#include "login/build_variants.hpp"
#include "login/replay_bounds.hpp"
#include "login/scan.hpp"
#include "login/store.hpp"
#include "login/table.hpp"
#include "login/table_copy.hpp"
#include "login/transaction_undo.hpp"
#include "support/last_error.hpp"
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
  kRefused,   // refused for good, and not put back whole: left as far as it got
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

// The library's own request, under the lock: the count moved already (Run).
int Send(const Write& write) {
  return write.kind == Write::kDel ? tree::Del(write.path.c_str()) : tree::Set(write.path.c_str(), write.value.c_str());
}

// Whether the node at `path` is not there (read by the library's means).
bool Gone(const std::string& path) {
  char text[2];
  return tree::GetNode(path.c_str(), sizeof text, text) == tree::Node::kMissing;
}

// Sends `writes` in order, then checks that the daemon that took them is
// `daemon`; once `until` passed the rest stay unsent (kFailed). The change
// count moves before the first request (table_copy.hpp). The client's
// result of a failed request is not trusted to say why (a client may give
// -1 for everything): the check tells a daemon that
// failed or was replaced from one that refused, a refusal is told from a
// passing fault by a second try, and a delete that fails where there is
// nothing to delete (a client may call that a failure) has its effect.
Ran Run(const Writes& writes, const DaemonIdentity& daemon, Deadline until = Deadline::max()) {
  const bool bounded = until != Deadline::max();
  if (!writes.empty()) BeforeTreeWrite();
  for (const Write& write : writes) {
    if (bounded && std::chrono::steady_clock::now() >= until) return Ran::kFailed;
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
  if (serving != tree::Serving::kUnmarked) return;
  BeforeTreeWrite();
  tree::Del(wto::schema::kRootPath);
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
// undo. kDone also when the change was undone (*undone is then true, and
// *restored, when asked, tells whether the undo was whole). Stops with the
// rest unsent once `until` passed.
Ran RunOrUndo(const Intent& intent, bool* undone, bool* restored = nullptr, Deadline until = Deadline::max()) {
  const Ran ran = Run(intent.writes, intent.daemon, until);
  *undone = ran == Ran::kRefused;
  if (ran != Ran::kRefused) return ran;
  // An undo the tree refuses too (another client grew the tree meanwhile)
  // is left as far as it got: sent again, it would fail again.
  const Ran undo = Run(intent.undo, intent.daemon, until);
  if (restored != nullptr) *restored = undo == Ran::kDone;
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
      case Ran::kRefused: return Made::kRefused;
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
  bool restored = false;
  switch (RunOrUndo(intent, &undone, &restored)) {
    case Ran::kDone: break;
    case Ran::kRefused:
    case Ran::kFailed: return Made::kPending;
    case Ran::kStale: return Stale(lock, intent.daemon);
  }
  Settle(lock.Fd());
  return !undone ? Made::kDone : restored ? Made::kUndone : Made::kRefused;
}

// The widest leaves an item can have: the longest address the load
// reads and the longest numbers.
bool WidestLeaves(int, wto_node* leaves) {
  *leaves = {};
  std::memset(leaves->wto_ip, '0', sizeof leaves->wto_ip - 1);
  leaves->wto_time = INT32_MIN;
  leaves->wto_login = INT32_MIN;
  return true;
}

// Whether the lock file has room for the record of removing the items
// `gone`, made sure of before their leaves are read: while its folder is
// full, a check that finds a sweep due pays for the flags alone. Without
// the leaves the record's size is bounded by the widest they can be.
bool RoomForRemoval(const TableLock& lock, const Names& names, const std::vector<bool>& gone) {
  if constexpr (!kIntentRecord) return true;
  Intent widest{{}, {}, t_pin->Identity()};
  if (!RemovalWrites(names, gone, &widest.writes, &widest.undo, WidestLeaves)) return true;
  const std::string record = EncodeIntent(widest);
  return record.empty() || lock.Reserve(record.size());
}

// Removes the items whose login flag is 0: the sessions that a change
// without a record ended. `names` is the operation's first read (`scan`),
// and is kept what the tree holds. True when the operation may go on.
bool Sweep(const TableLock& lock, Scan scan, Names* names) {
  switch (scan) {
    case Scan::kFailed: return false;
    // The whole store of the next change puts such a tree right; until
    // then the items read as logged out.
    case Scan::kIrregular: return ClearIntent(lock.Fd());
    case Scan::kRegular: break;
  }
  std::vector<bool> gone(names->names.size(), false);
  bool any = false;
  for (int index = 1; index <= names->Count(); ++index) {
    int32_t login = 0;
    if (!ReadNumber(index, wto::schema::kLogin, &login)) return false;
    gone[static_cast<std::size_t>(index - 1)] = login == 0;
    any = any || login == 0;
  }
  if (!any) return ClearIntent(lock.Fd());
  if (t_pin == nullptr) return false;
  // Still no room: the sweep stays due, its record where it is.
  if (!RoomForRemoval(lock, *names, gone)) {
    t_sweep_due = true;
    return true;
  }
  Writes writes;
  Writes undo;
  if (!RemovalWrites(*names, gone, &writes, &undo)) return false;
  switch (Change(lock, writes, &undo)) {
    case Made::kDone: {
      // The survivors, numbered from 1 in their order.
      std::size_t kept = 0;
      for (std::size_t i = 0; i < gone.size(); ++i) {
        if (!gone[i]) names->names[kept++] = std::move(names->names[i]);
      }
      names->names.resize(kept);
      return true;
    }
    // Refused by the tree for good (no room in it): sent again it would
    // be refused again, so it is not due any more; the items stay, logged
    // out.
    case Made::kUndone:
    case Made::kRefused: return true;
    case Made::kPending:
    case Made::kFailed:
    case Made::kStale: return false;
    case Made::kNoRecord:
      t_sweep_due = true;
      WriteIntent(lock.Fd(), SweepRecord());
      return true;
  }
  return false;
}

// Clears a record that is not completed, and says why.
bool DropReplay(const TableLock& lock, const char* why) {
  SetLastError(std::string("a change left pending in ") + kLockFile + " was dropped: it " + why);
  return ClearIntent(lock.Fd());
}

}  // namespace

Opening BeginTable(const TableLock& lock, const DaemonPin& daemon) {
  if (!lock.Held() || !daemon.Held()) return Opening::kFailed;
  ForgetLoaded();
  // Before anything is replayed: every change sent from here moves the count.
  AttachCount(lock.Fd());
  if constexpr (!kIntentRecord) return Opening::kReady;
  t_sweep_due = false;
  std::string record;
  switch (ReadIntent(lock.Fd(), &record)) {
    case Pending::kNone: return Opening::kReady;
    case Pending::kError: return Opening::kFailed;
    case Pending::kFound: break;
  }
  // Whose the record is cannot be told without the daemon's mark: it is
  // left as it is, and so is the table.
  if (!daemon.Identity().Known()) return Opening::kFailed;
  Intent intent;
  switch (DecodeIntent(record, daemon.Identity(), &intent)) {
    // Cut short by its writer's death before the change began: the tree
    // is as it was.
    case Decoded::kDamaged: return ClearIntent(lock.Fd()) ? Opening::kReady : Opening::kFailed;
    case Decoded::kSweep: return Opening::kSweepDue;
    case Decoded::kChange: break;
  }
  const auto cleared = [&](bool ok) { return ok ? Opening::kReady : Opening::kFailed; };
  // Meant for a daemon that is gone: its table went with it.
  if (!intent.daemon.Known() || !(intent.daemon == daemon.Identity())) return cleared(ClearIntent(lock.Fd()));
  int32_t count = 0;
  if (!ReadCount(&count)) return Opening::kFailed;
  if (const char* problem = ReplayProblem(intent, count)) return cleared(DropReplay(lock, problem));
  bool undone = false;
  const Deadline until = ReplayDeadline();
  switch (RunOrUndo(intent, &undone, nullptr, until)) {
    case Ran::kDone: return cleared(ClearIntent(lock.Fd()));
    case Ran::kStale: Stale(lock, intent.daemon); return Opening::kFailed;
    case Ran::kRefused:
    case Ran::kFailed: break;
  }
  if (std::chrono::steady_clock::now() < until) return Opening::kFailed;
  return cleared(DropReplay(lock, "could not be completed within the call's bound"));
}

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
  switch (BeginTable(lock, daemon)) {
    case Opening::kReady: return true;
    case Opening::kFailed: return false;
    case Opening::kSweepDue: break;
  }
  Names names;
  return NamesOnOpening(lock, Opening::kSweepDue, &names) != Scan::kFailed;
}

Scan NamesOnOpening(const TableLock& lock, Opening opening, Names* names) {
  if (opening == Opening::kFailed) return Scan::kFailed;
  const Scan scan = ScanNames(names);
  if (opening == Opening::kSweepDue && !Sweep(lock, scan, names)) return Scan::kFailed;
  return scan;
}

Scan OpenTableNames(const TableLock& lock, const DaemonPin& daemon, Names* names) {
  return NamesOnOpening(lock, BeginTable(lock, daemon), names);
}

bool Commit(const TableLock& lock, const Writes& writes, const Writes* undo) {
  const Made made = Change(lock, writes, undo);
  return made == Made::kDone || made == Made::kPending;
}

bool CommitOne(const TableLock& lock, const Write& write) { return lock.Held() && RunWithoutRecord({write}); }

bool CommitTable(const TableLock& lock) { return Commit(lock, TableWrites(*p_wto_list)); }

bool CommitEnding(const TableLock& lock, const Writes& writes, const std::vector<int>& ending, const Writes* undo) {
  const Made made = Change(lock, writes, undo);
  switch (made) {
    case Made::kDone:
    case Made::kPending: return true;
    // The items may not be where they were: their flags are not known.
    case Made::kRefused:
    case Made::kFailed:
    case Made::kStale: return false;
    // No room in the lock file for the record, or in the tree for the
    // records moved down (refused and undone): the flags fit either way.
    case Made::kNoRecord:
    case Made::kUndone: break;
  }
  // A single request needs no record: it is made or not.
  if (made == Made::kNoRecord && writes.size() == 1) return RunWithoutRecord(writes);
  // Refused with no session named to end by flag (the delete of the whole
  // table, which reads nothing): nothing ended.
  if (made == Made::kUndone && ending.empty()) return false;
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
