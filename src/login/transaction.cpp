#include "login/transaction.hpp"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>

#include "cfgtreec.h"
#include "login/build_variants.hpp"
#include "login/replay_bounds.hpp"
#include "login/scan.hpp"
#include "login/store.hpp"
#include "login/table.hpp"
#include "login/transaction_undo.hpp"
#include "support/last_error.hpp"
#include "tree/private_tree.hpp"

namespace wto::login {
namespace {

// The pin of the operation running on this thread; Commit names its daemon
// in the record.
thread_local const DaemonPin* t_pin = nullptr;

enum class Made {
  kDone,      // complete
  kPending,   // a request failed: the next holder completes it
  kUndone,    // refused for good, and put back as it was
  kRefused,   // refused for good, and not put back whole: left as far as it got
  kFailed,    // a read failed: nothing was changed
  kNoRecord,  // the record could not be written: nothing was changed
};

// Whether the operation on this thread leaves a sweep due: the record it
// clears is then replaced by the sweep's.
thread_local bool t_sweep_due = false;

bool Settle(int fd) { return t_sweep_due ? WriteIntent(fd, SweepRecord()) : ClearIntent(fd); }

// The change's requests, or, where the tree refuses one for good, the
// undo. False when a request failed otherwise: the record stays for the
// next holder. Stops with the rest unsent once `until` passed. *restored,
// when asked, tells whether the undo was whole.
bool RunOrUndo(const Intent& intent, bool* undone, bool* restored = nullptr, Deadline until = Deadline::max()) {
  const int rc = Execute(intent.writes, until);
  *undone = rc != 0 && RefusedForGood(rc);
  if (rc == 0) return true;
  if (!*undone) return false;
  // An undo the tree refuses too (another client grew the tree meanwhile)
  // is left as far as it got: sent again, it would fail again.
  const int undo = Execute(intent.undo, until);
  if (restored != nullptr) *restored = undo == 0;
  return undo == 0 || RefusedForGood(undo);
}

Made Change(const TableLock& lock, const Writes& writes, const Writes* undo) {
  if (!lock.Held() || t_pin == nullptr) return Made::kFailed;
  if constexpr (!kIntentRecord) {
    const int rc = Execute(writes);
    return rc == 0 ? Made::kDone : RefusedForGood(rc) ? Made::kRefused : Made::kPending;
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
  if (!RunOrUndo(intent, &undone, &restored)) return Made::kPending;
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
    case Made::kFailed: return false;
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

// A change left unfinished completed, or a sweep found due.
enum class Opened { kReady, kSweepDue, kFailed };

Opened Open(const TableLock& lock, const DaemonPin& daemon) {
  if (!lock.Held() || !daemon.Held()) return Opened::kFailed;
  ForgetLoaded();
  if constexpr (!kIntentRecord) return Opened::kReady;
  t_sweep_due = false;
  std::string record;
  switch (ReadIntent(lock.Fd(), &record)) {
    case Pending::kNone: return Opened::kReady;
    case Pending::kError: return Opened::kFailed;
    case Pending::kFound: break;
  }
  Intent intent;
  switch (DecodeIntent(record, daemon.Identity(), &intent)) {
    // Cut short by its writer's death before the change began: the tree
    // is as it was.
    case Decoded::kDamaged: return ClearIntent(lock.Fd()) ? Opened::kReady : Opened::kFailed;
    case Decoded::kSweep: return Opened::kSweepDue;
    case Decoded::kChange: break;
  }
  const auto cleared = [&](bool ok) { return ok ? Opened::kReady : Opened::kFailed; };
  // Meant for a daemon that is gone: its table went with it.
  if (!intent.daemon.Known() || !(intent.daemon == daemon.Identity())) return cleared(ClearIntent(lock.Fd()));
  int32_t count = 0;
  if (!ReadCount(&count)) return Opened::kFailed;
  if (const char* problem = ReplayProblem(intent, count)) return cleared(DropReplay(lock, problem));
  bool undone = false;
  const Deadline until = ReplayDeadline();
  if (RunOrUndo(intent, &undone, nullptr, until)) return cleared(ClearIntent(lock.Fd()));
  if (std::chrono::steady_clock::now() < until) return Opened::kFailed;
  return cleared(DropReplay(lock, "could not be completed within the call's bound"));
}

}  // namespace

DaemonPin::DaemonPin(const TableLock& lock) noexcept {
  if (!lock.Held()) return;
  long long pid = 0;
  unsigned long long start = 0;
  if (cfgtreec_pin(wto::tree::kSocket, &pid, &start) != 0) return;
  identity_ = {pid, start};
  held_ = true;
  t_pin = this;
}

DaemonPin::~DaemonPin() {
  if (!held_) return;
  t_pin = nullptr;
  cfgtreec_unpin(wto::tree::kSocket);
}

bool OpenTable(const TableLock& lock, const DaemonPin& daemon) {
  switch (Open(lock, daemon)) {
    case Opened::kReady: return true;
    case Opened::kFailed: return false;
    case Opened::kSweepDue: break;
  }
  Names names;
  const Scan scan = ScanNames(&names);
  return Sweep(lock, scan, &names);
}

Scan OpenTableNames(const TableLock& lock, const DaemonPin& daemon, Names* names) {
  const Opened opened = Open(lock, daemon);
  if (opened == Opened::kFailed) return Scan::kFailed;
  const Scan scan = ScanNames(names);
  if (opened == Opened::kSweepDue && !Sweep(lock, scan, names)) return Scan::kFailed;
  return scan;
}

bool Commit(const TableLock& lock, const Writes& writes, const Writes* undo) {
  const Made made = Change(lock, writes, undo);
  return made == Made::kDone || made == Made::kPending;
}

bool CommitTable(const TableLock& lock) { return Commit(lock, TableWrites(*p_wto_list)); }

bool CommitEnding(const TableLock& lock, const Writes& writes, const std::vector<int>& ending, const Writes* undo) {
  const Made made = Change(lock, writes, undo);
  switch (made) {
    case Made::kDone:
    case Made::kPending: return true;
    // The items may not be where they were: their flags are not known.
    case Made::kRefused:
    case Made::kFailed: return false;
    // No room in the lock file for the record, or in the tree for the
    // records moved down (refused and undone): the flags fit either way.
    case Made::kNoRecord:
    case Made::kUndone: break;
  }
  // A single request needs no record: it is made or not.
  if (made == Made::kNoRecord && writes.size() == 1) return Execute(writes) == 0;
  // Refused with no session named to end by flag (the delete of the whole
  // table, which reads nothing): nothing ended.
  if (made == Made::kUndone && ending.empty()) return false;
  for (const int item : ending) {
    if (wto_xml_set_str(ItemPath(item, wto::schema::kLogin).c_str(), "0") != 0) return false;
  }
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
