#include "login/transaction.hpp"

#include <string>

#include "login/intent.hpp"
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
  Writes writes;
  DaemonIdentity daemon;
  // Cut short by its writer's death before the change began: the tree is
  // as it was. Meant for a daemon that is gone: its table went with it.
  if (!DecodeIntent(record, &writes, &daemon) || !(daemon == CurrentDaemon())) return ClearIntent(lock.Fd());
  return Execute(writes) == 0 && ClearIntent(lock.Fd());
#else
  return true;
#endif
}

bool Commit(const TableLock& lock, const Writes& writes) {
  if (!lock.Held()) return false;
#ifndef WTO_WITHOUT_INTENT
  if (!WriteIntent(lock.Fd(), EncodeIntent(writes, CurrentDaemon()))) {
    // What was written fails the checksum; clear it all the same.
    ClearIntent(lock.Fd());
    return false;
  }
  if (Execute(writes) == 0) ClearIntent(lock.Fd());
#else
  Execute(writes);
#endif
  return true;
}

bool CommitTable(const TableLock& lock) { return Commit(lock, TableWrites(*p_wto_list)); }

}  // namespace wto::login
