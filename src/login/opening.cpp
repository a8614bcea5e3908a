#include "login/opening.hpp"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "login/build_variants.hpp"
#include "login/change_count.hpp"
#include "login/replay_bounds.hpp"
#include "login/transaction.hpp"
#include "support/last_error.hpp"

namespace wto::login {
namespace {

// The widest leaves an item can have: the longest address the load
// reads and the longest numbers.
Read WidestLeaves(int, wto_node* leaves) {
  *leaves = {};
  std::memset(leaves->wto_ip, '0', sizeof leaves->wto_ip - 1);
  leaves->wto_time = INT32_MIN;
  leaves->wto_login = INT32_MIN;
  return Read::kFound;
}

// Whether the lock file has room for the record of removing the items
// `gone`, made sure of before their leaves are read: while its folder is
// full, a check that finds a sweep due pays for the flags alone. Without
// the leaves the record's size is bounded by the widest they can be.
bool RoomForRemoval(const LockedTable& table, const Names& names, const std::vector<bool>& gone) {
  if constexpr (!kIntentRecord) return true;
  Intent widest{{}, {}, table.Daemon()};
  if (!RemovalWrites(names, gone, &widest.writes, &widest.undo, WidestLeaves)) return true;
  const std::string record = EncodeIntent(widest);
  return record.empty() || table.Lock().Reserve(record.size());
}

// The sweep: removes the items whose login flag is 0, the sessions that a
// change without a record ended. `names` is the operation's first read,
// and is kept what the tree holds. True when the operation may go on.
bool Sweep(LockedTable& table, Read read, Names* names) {
  if (read == Read::kFailed) return false;
  // The whole store of the next change puts such a tree right; until then
  // the items read as logged out.
  if (!names->regular) return ClearIntent(table.Fd());
  std::vector<bool> gone(names->names.size(), false);
  bool any = false;
  for (int index = 1; index <= names->Count(); ++index) {
    std::int32_t login = 0;
    if (ReadNumber(index, schema::kLogin, &login) == Read::kFailed) return false;
    gone[static_cast<std::size_t>(index - 1)] = login == 0;
    any = any || login == 0;
  }
  if (!any) return ClearIntent(table.Fd());
  // Still no room: the sweep stays due, its record where it is.
  if (!RoomForRemoval(table, *names, gone)) {
    table.SetSweepDue(true);
    return true;
  }
  Writes writes;
  Writes undo;
  if (!RemovalWrites(*names, gone, &writes, &undo)) return false;
  switch (Change(table, writes, &undo)) {
    case ChangeResult::kMade: {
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
    case ChangeResult::kUndone:
    case ChangeResult::kRefused: return true;
    case ChangeResult::kPending:
    case ChangeResult::kNotMade:
    case ChangeResult::kOtherDaemon: return false;
    case ChangeResult::kNoRecord:
      table.SetSweepDue(true);
      WriteIntent(table.Fd(), SweepRecord());
      return true;
  }
  return false;
}

// Clears a record that is not completed, and says why.
bool DropReplay(const LockedTable& table, const char* why) {
  SetLastError(std::string("a change left pending in ") + kLockFile + " was dropped: it " + why);
  return ClearIntent(table.Fd());
}

Opening Cleared(bool cleared) { return cleared ? Opening::kReady : Opening::kFailed; }

}  // namespace

Opening BeginTable(LockedTable& table) {
  if (!table.Held()) return Opening::kFailed;
  // Before anything is replayed: every change sent from here moves the count.
  AttachCount(table.Fd());
  if constexpr (!kIntentRecord) return Opening::kReady;
  table.SetSweepDue(false);
  std::string record;
  switch (ReadIntent(table.Fd(), &record)) {
    case Read::kMissing: return Opening::kReady;
    case Read::kFailed: return Opening::kFailed;
    case Read::kFound: break;
  }
  // Whose the record is cannot be told without the daemon's mark: it is
  // left as it is, and so is the table.
  if (!table.Daemon().Known()) return Opening::kFailed;
  Intent intent;
  switch (DecodeIntent(record, table.Daemon(), &intent)) {
    // Cut short by its writer's death before the change began: the tree
    // is as it was.
    case RecordKind::kDamaged: return Cleared(ClearIntent(table.Fd()));
    case RecordKind::kSweep: return Opening::kSweepDue;
    case RecordKind::kChange: break;
  }
  // Meant for a daemon that is gone: its table went with it.
  if (!intent.daemon.Known() || !(intent.daemon == table.Daemon())) return Cleared(ClearIntent(table.Fd()));
  std::int32_t count = 0;
  if (ReadCount(&count) == Read::kFailed) return Opening::kFailed;
  if (const char* problem = ReplayProblem(intent, count)) return Cleared(DropReplay(table, problem));
  const Deadline until = ReplayDeadline();
  tree::Serving serving{};
  switch (Replay(intent, &serving, until)) {
    case ChangeResult::kMade: return Cleared(ClearIntent(table.Fd()));
    case ChangeResult::kOtherDaemon: DropForOtherDaemon(table, serving); return Opening::kFailed;
    default: break;
  }
  if (std::chrono::steady_clock::now() < until) return Opening::kFailed;
  return Cleared(DropReplay(table, "could not be completed within the call's bound"));
}

Read NamesOnOpening(LockedTable& table, Opening opening, Names* names) {
  if (opening == Opening::kFailed) return Read::kFailed;
  const bool sweep = opening == Opening::kSweepDue;
  Read read = Read::kMissing;
  if (sweep || !kWholeTableOnly) read = ReadNames(names);
  if (sweep && !Sweep(table, read, names)) return Read::kFailed;
  if constexpr (kWholeTableOnly) names->regular = false;
  return read;
}

Read OpenTableNames(LockedTable& table, Names* names) { return NamesOnOpening(table, BeginTable(table), names); }

bool OpenTable(LockedTable& table) {
  const Opening opening = BeginTable(table);
  if (opening != Opening::kSweepDue) return opening == Opening::kReady;
  Names names;
  return NamesOnOpening(table, opening, &names) != Read::kFailed;
}

}  // namespace wto::login
