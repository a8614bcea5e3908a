#include "login/transaction.hpp"

#include <string>

#include "login/intent.hpp"
#include "login/store.hpp"
#include "login/table.hpp"

namespace wto::login {

bool OpenTable(const TableLock& lock) {
  if (!lock.Held()) return false;
#ifndef WTO_WITHOUT_INTENT
  std::string record;
  switch (ReadIntent(lock.Fd(), &record)) {
    case Pending::kNone: return true;
    case Pending::kError: return false;
    case Pending::kFound: break;
  }
  DaemonIdentity daemon;
  switch (DecodeIntent(record, &daemon)) {
    // Cut short by its writer's death before the store began: the tree is
    // as it was.
    case Decoded::kDamaged: return ClearIntent(lock.Fd());
    case Decoded::kNoMemory: return false;
    case Decoded::kWhole: break;
  }
  // Meant for a daemon that is gone: its table went with it.
  if (!(daemon == CurrentDaemon())) {
    wto_clearList();
    return ClearIntent(lock.Fd());
  }
  const int stored = wto_storeList();
  wto_clearList();
  return stored == 0 && ClearIntent(lock.Fd());
#else
  return true;
#endif
}

bool CommitTable(const TableLock& lock) {
  if (!lock.Held()) return false;
#ifndef WTO_WITHOUT_INTENT
  const std::string record = EncodeIntent(*p_wto_list, CurrentDaemon());
  if (!WriteIntent(lock.Fd(), record)) {
    // What was written fails the checksum; clear it all the same.
    ClearIntent(lock.Fd());
    return false;
  }
#endif
  const int stored = wto_storeList();
#ifndef WTO_WITHOUT_INTENT
  if (stored == 0) ClearIntent(lock.Fd());
#else
  (void)stored;
#endif
  return true;
}

}  // namespace wto::login
