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
#include "login/store.hpp"
#include "login/table_copy.hpp"
#include "login/whole_table.hpp"
#include "tree/private_tree.hpp"
#include "wto.h"

using wto::login::Guarded;
using wto::login::Names;
using wto::login::TableLock;
using wto::login::Write;

namespace {

// Enough to look a record up; a login takes only a name the table can
// hold (wto::schema::NameProblem).
bool IsUsableName(const char* name) { return name != nullptr && name[0] != '\0'; }

// The way of each operation through the process's copy of the table
// (WithTableCopy, operation.hpp); the whole-table one is whole_table.cpp.
// On a fresh copy each does what the first read of the names and the
// leaves it needs would: the copy only keeps the leaves for the next call.

using wto::login::TableCopy;
using Answer = std::optional<int>;

// A new last record; the count first, as the whole store writes a new
// table. Its undo deletes the item and puts the count back.
int AddRecord(const TableLock& lock, const Names& names, const char* name, const char* ip, const std::string& now) {
  const int index = names.Count() + 1;
  wto::login::Writes writes;
  wto::login::Writes undo;
  writes.push_back({Write::kSet, wto::schema::kCountPath, std::to_string(index)});
  writes.push_back({Write::kSet, wto::login::ItemPath(index, wto::schema::kName), name});
  if (names.Count() == 0) {
    undo.push_back({Write::kDel, wto::schema::kRoot, ""});
  } else {
    undo.push_back({Write::kDel, wto::login::ItemPath(index), ""});
    undo.push_back({Write::kSet, wto::schema::kCountPath, std::to_string(names.Count())});
  }
  writes.push_back({Write::kSet, wto::login::ItemPath(index, wto::schema::kIp), ip});
  writes.push_back({Write::kSet, wto::login::ItemPath(index, wto::schema::kTime), now});
  writes.push_back({Write::kSet, wto::login::ItemPath(index, wto::schema::kLogin), "1"});
  return wto::login::Outcome(wto::login::Commit(lock, writes, &undo));
}

Answer SetTimeCopied(const TableLock& lock, TableCopy& copy, bool fresh, const char* name, const char* ip) {
  const int32_t now = wto_get_uptime();
  const int index = copy.Table().Find(name);
  // A new user's item number comes from the count, which only the full
  // read vouches for.
  if (index == 0) return fresh ? Answer(AddRecord(lock, copy.Table(), name, ip, std::to_string(now))) : std::nullopt;
  if (!fresh && !copy.Confirm(index, name)) return std::nullopt;
  wto::login::Writes writes;
  writes.push_back({Write::kSet, wto::login::ItemPath(index, wto::schema::kIp), ip});
  writes.push_back({Write::kSet, wto::login::ItemPath(index, wto::schema::kTime), std::to_string(now)});
  writes.push_back({Write::kSet, wto::login::ItemPath(index, wto::schema::kLogin), "1"});
  // The undo from the leaves the copy holds, else read before the change.
  wto::login::Writes undo;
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
  const std::string path = wto::login::ItemPath(index, wto::schema::kTime);
  copy.ExpectOwnChange();
  wto::login::BeforeTreeWrite();
  if (wto::tree::SetInt(path.c_str(), now) != 0) {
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
