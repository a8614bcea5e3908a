#include "login/transaction.hpp"

#include <string>

#include "cfgtreec.h"
#include "login/build_variants.hpp"
#include "login/scan.hpp"
#include "login/store.hpp"
#include "login/table.hpp"
#include "login/table_copy.hpp"
#include "login/transaction_undo.hpp"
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
  kFailed,    // a read failed: nothing was changed
  kNoRecord,  // the record could not be written: nothing was changed
};

// Whether the operation on this thread leaves a sweep due: the record it
// clears is then replaced by the sweep's.
thread_local bool t_sweep_due = false;

bool Settle(int fd) { return t_sweep_due ? WriteIntent(fd, SweepRecord()) : ClearIntent(fd); }

// The change's requests, or, where the tree refuses one for good, the
// undo. False when a request failed otherwise: the record stays for the
// next holder.
bool RunOrUndo(const Intent& intent, bool* undone) {
  const int rc = Execute(intent.writes);
  *undone = rc != 0 && RefusedForGood(rc);
  if (rc == 0) return true;
  if (!*undone) return false;
  // An undo the tree refuses too (another client grew the tree meanwhile)
  // is left as far as it got: sent again, it would fail again.
  const int undo = Execute(intent.undo);
  return undo == 0 || RefusedForGood(undo);
}

Made Change(const TableLock& lock, const Writes& writes, const Writes* undo) {
  if (!lock.Held() || t_pin == nullptr) return Made::kFailed;
  if constexpr (!kIntentRecord) {
    const int rc = Execute(writes);
    return rc == 0 ? Made::kDone : RefusedForGood(rc) ? Made::kUndone : Made::kPending;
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
  if (!RunOrUndo(intent, &undone)) return Made::kPending;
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
    case Made::kFailed: return false;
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
  if (!lock.Held() || !daemon.Held()) return false;
  ForgetLoaded();
  // Before anything is replayed: every change sent from here moves the count.
  AttachCount(lock.Fd());
  if constexpr (!kIntentRecord) return true;
  t_sweep_due = false;
  std::string record;
  switch (ReadIntent(lock.Fd(), &record)) {
    case Pending::kNone: return true;
    case Pending::kError: return false;
    case Pending::kFound: break;
  }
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
  return RunOrUndo(intent, &undone) && ClearIntent(lock.Fd());
}

bool Commit(const TableLock& lock, const Writes& writes, const Writes* undo) {
  const Made made = Change(lock, writes, undo);
  return made == Made::kDone || made == Made::kPending;
}

bool CommitTable(const TableLock& lock) { return Commit(lock, TableWrites(*p_wto_list)); }

bool CommitEnding(const TableLock& lock, const Writes& writes, const std::vector<int>& ending, const Writes* undo) {
  switch (Change(lock, writes, undo)) {
    case Made::kDone:
    case Made::kPending: return true;
    case Made::kUndone:
    case Made::kFailed: return false;
    case Made::kNoRecord: break;
  }
  // A single request needs no record: it is made or not.
  if (writes.size() == 1) return Execute(writes) == 0;
  BeforeTreeWrite();
  for (const int item : ending) {
    if (wto::tree::Set(ItemPath(item, wto::schema::kLogin).c_str(), "0") != 0) return false;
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
