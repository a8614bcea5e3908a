// Recording a login, checking a request against the idle timeout, and asking
// how long a user has been idle.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "login/guard.hpp"
#include "login/idle.hpp"
#include "login/operation.hpp"
#include "login/set_time.hpp"
#include "login/store.hpp"
#include "login/table_copy.hpp"
#include "login/whole_table.hpp"
#include "wto.h"

using wto::login::Guarded;
using wto::login::Names;
using wto::login::TableLock;
using wto::login::Write;

namespace {

// Enough to look a record up; a login takes only a name the table can
// hold (wto::schema::NameProblem).
bool IsUsableName(const char* name) { return name != nullptr && name[0] != '\0'; }

// The requests that record a login of `name` from `ip` at `now` on a table
// of `names`: at the user's item `index`, or, for 0, a new last record (the
// count first, as the whole store writes a new table), which *undo then
// deletes, putting the count back.
void LoginWrites(const Names& names, int index, const char* name, const char* ip, const std::string& now,
                wto::login::Writes* writes, wto::login::Writes* undo) {
  if (index == 0) {
    index = names.Count() + 1;
    writes->push_back({Write::kSet, wto::schema::kCountPath, std::to_string(index)});
    writes->push_back({Write::kSet, wto::login::ItemPath(index, wto::schema::kName), name});
    if (names.Count() == 0) {
      undo->push_back({Write::kDel, wto::schema::kRoot, ""});
    } else {
      undo->push_back({Write::kDel, wto::login::ItemPath(index), ""});
      undo->push_back({Write::kSet, wto::schema::kCountPath, std::to_string(names.Count())});
    }
  }
  writes->push_back({Write::kSet, wto::login::ItemPath(index, wto::schema::kIp), ip});
  writes->push_back({Write::kSet, wto::login::ItemPath(index, wto::schema::kTime), now});
  writes->push_back({Write::kSet, wto::login::ItemPath(index, wto::schema::kLogin), "1"});
}

}  // namespace

// The regular way of each operation; the whole-table one is
// whole_table.cpp, and WithTable (operation.hpp) chooses. The check, the
// query and wto_setTime go through the process's copy of the table
// (WithTableCopy); on a fresh copy each does what the first read of the
// names and the leaves it needs would: the copy only keeps the leaves for
// the next call.

int wto::login::SetTimeRegular(const TableLock& lock, const Names& names, const char* name, const char* ip) {
  const int index = names.Find(name);
  Writes writes;
  Writes undo;
  LoginWrites(names, index, name, ip, std::to_string(wto_get_uptime()), &writes, &undo);
  return Outcome(Commit(lock, writes, index == 0 ? &undo : nullptr));
}

namespace {

using wto::login::TableCopy;
using Answer = std::optional<int>;

Answer SetTimeCopied(const TableLock& lock, TableCopy& copy, bool fresh, const char* name, const char* ip) {
  const int index = copy.Table().Find(name);
  // A new user's item number comes from the count, which only the full
  // read vouches for.
  if (index == 0) return fresh ? Answer(wto::login::SetTimeRegular(lock, copy.Table(), name, ip)) : std::nullopt;
  if (!fresh && !copy.Confirm(index, name)) return std::nullopt;
  const int32_t now = wto_get_uptime();
  wto::login::Writes writes;
  wto::login::Writes undo;
  LoginWrites(copy.Table(), index, name, ip, std::to_string(now), &writes, &undo);
  // The undo from the leaves the copy holds, else read before the change.
  const bool known = copy.LoginUndo(index, &undo);
  copy.ExpectOwnChange();
  if (!wto::login::Commit(lock, writes, known ? &undo : nullptr)) {
    copy.Drop();
    return wto::login::kTreeFailed;
  }
  copy.LoginWritten(index, ip, now);
  return wto::login::kDone;
}

int SetTime(const char* name, const char* ip) {
  const int reached = init_xml_daemon();
  if (!wto::schema::IsValidName(name) || !isValidIpAddress(ip)) return wto::login::kRefused;
  if (reached != 0) return wto::login::kTreeFailed;
  return wto::login::WithTableCopy(
      wto::login::kLockBusy, wto::login::kTreeFailed,
      [&](const TableLock& lock) { return wto::login::whole::SetTime(lock, name, ip); },
      [&](const TableLock& lock, TableCopy& copy, bool fresh) { return SetTimeCopied(lock, copy, fresh, name, ip); });
}

Answer ChkTimeCopied(const TableLock& lock, TableCopy& copy, bool fresh, const char* name, const char* ip,
                     int32_t idle) {
  const int index = copy.Table().Find(name);
  if (index == 0) return WTO_NOT_LOGGED_IN;
  if (!fresh && !copy.Confirm(index, name)) return std::nullopt;
  int32_t login = 0;
  int32_t stamp = 0;
  if (!copy.Login(index, &login) || login != 1 || !copy.Stamp(index, &stamp)) return WTO_NOT_LOGGED_IN;
  const int32_t now = wto_get_uptime();
  if (wto::login::TimedOut(now, stamp, wto::login::LimitSeconds(idle))) {
    // The removal moves every later record: only on the names read now.
    if (!fresh) return std::nullopt;
    wto::login::Writes writes;
    wto::login::Writes undo;
    if (!wto::login::RemovalWrites(copy.Table(), index, &writes, &undo)) return WTO_NOT_LOGGED_IN;
    return wto::login::CommitEnding(lock, writes, {index}, &undo) ? WTO_TIMED_OUT : WTO_NOT_LOGGED_IN;
  }
  char address[sizeof(wto_node::wto_ip)];
  if (!copy.Address(index, address, sizeof address)) return WTO_NOT_LOGGED_IN;
  if (std::strcmp(address, ip) != 0) return WTO_OTHER_ADDRESS;
  // The stamp is whole seconds: a re-check within the same one would write
  // what is there (the full read writes it, as it always has).
  if (!fresh && copy.HoldsStamp(index, now)) return WTO_ACTIVE;
  // One request: it is made or not, and needs no intent record.
  const wto::login::Write stamp_write{wto::login::Write::kSet, wto::login::ItemPath(index, wto::schema::kTime),
                                      std::to_string(now)};
  copy.ExpectOwnChange();
  if (!wto::login::CommitOne(lock, stamp_write)) {
    copy.Drop();
    return WTO_NOT_LOGGED_IN;
  }
  copy.StampWritten(index, now);
  return WTO_ACTIVE;
}

int ChkTime(const char* name, const char* ip) {
  const int reached = init_xml_daemon();
  if (!IsUsableName(name) || !isValidIpAddress(ip)) return WTO_BAD_ARGUMENT;
  const int32_t idle = wto::login::ReadIdleMinutes();
  if (idle == wto::login::kNoTimeout) return WTO_ACTIVE;
  if (idle == wto::login::kNoSetting) return WTO_NO_SETTING;
  if (reached != 0) return WTO_NOT_LOGGED_IN;
  // A table that could not be read is not an empty one, but the answer is
  // the same: no login to vouch for, and nothing stored.
  return wto::login::WithTableCopy(
      int{WTO_NOT_LOGGED_IN}, int{WTO_NOT_LOGGED_IN},
      [&](const TableLock& lock) { return wto::login::whole::ChkTime(lock, name, ip, idle); },
      [&](const TableLock& lock, TableCopy& copy, bool fresh) {
        return ChkTimeCopied(lock, copy, fresh, name, ip, idle);
      });
}

int GetTime(const char* name, const char* ip) {
  if (init_xml_daemon() != 0) return -1;
  if (!IsUsableName(name) || !isValidIpAddress(ip)) return -1;
  // Under the lock: a change in another process may be half made, and is
  // completed before we read.
  return wto::login::WithTableCopy(
      -1, -1, [&](const TableLock&) { return wto::login::whole::GetTime(name); },
      [&](const TableLock&, TableCopy& copy, bool fresh) -> Answer {
        const int index = copy.Table().Find(name);
        if (index == 0) return -1;
        if (!fresh && !copy.Confirm(index, name)) return std::nullopt;
        int32_t stamp = 0;
        if (!copy.Stamp(index, &stamp)) return -1;
        return wto::login::Elapsed(wto_get_uptime(), stamp);
      });
}

}  // namespace

extern "C" {

// The void forms call the operation itself, not the exported twin: a call
// to an exported name may bind to another copy of it (a program's own, or
// the shipped library beside a reference build the bench loads).
void wto_setTime(const char* name, const char* ip) {
  (void)Guarded(wto::login::kNoMemory, [&] { return SetTime(name, ip); });
}

int wto_setTimeResult(const char* name, const char* ip) {
  return Guarded(wto::login::kNoMemory, [&] { return SetTime(name, ip); });
}

int wto_chkTime(const char* name, const char* ip) {
  return Guarded(int{WTO_NOT_LOGGED_IN}, [&] { return ChkTime(name, ip); });
}

int wto_getTime(const char* name, const char* ip) {
  return Guarded(-1, [&] { return GetTime(name, ip); });
}

}  // extern "C"
