// Recording a login, checking a request against the idle timeout, and asking
// how long a user has been idle.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "login/guard.hpp"
#include "login/idle.hpp"
#include "login/operation.hpp"
#include "login/set_time.hpp"
#include "login/store.hpp"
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

}  // namespace

// The regular way of each operation; the whole-table one is
// whole_table.cpp, and WithTable (operation.hpp) chooses.

int wto::login::SetTimeRegular(const TableLock& lock, const Names& names, const char* name, const char* ip) {
  const std::string now = std::to_string(wto_get_uptime());
  int index = names.Find(name);
  wto::login::Writes writes;
  wto::login::Writes undo;
  const bool fresh = index == 0;
  if (fresh) {
    // A new last record; the count first, as the whole store writes a new
    // table. Its undo deletes the item and puts the count back.
    index = names.Count() + 1;
    writes.push_back({Write::kSet, wto::schema::kCountPath, std::to_string(index)});
    writes.push_back({Write::kSet, wto::login::ItemPath(index, wto::schema::kName), name});
    if (names.Count() == 0) {
      undo.push_back({Write::kDel, wto::schema::kRoot, ""});
    } else {
      undo.push_back({Write::kDel, wto::login::ItemPath(index), ""});
      undo.push_back({Write::kSet, wto::schema::kCountPath, std::to_string(names.Count())});
    }
  }
  writes.push_back({Write::kSet, wto::login::ItemPath(index, wto::schema::kIp), ip});
  writes.push_back({Write::kSet, wto::login::ItemPath(index, wto::schema::kTime), now});
  writes.push_back({Write::kSet, wto::login::ItemPath(index, wto::schema::kLogin), "1"});
  return wto::login::Outcome(wto::login::Commit(lock, writes, fresh ? &undo : nullptr));
}

namespace {

int SetTime(const char* name, const char* ip) {
  const int reached = init_xml_daemon();
  if (!wto::schema::IsValidName(name) || !isValidIpAddress(ip)) return wto::login::kRefused;
  if (reached != 0) return wto::login::kTreeFailed;
  return wto::login::ChangeTable(
      [&](const TableLock& lock) { return wto::login::whole::SetTime(lock, name, ip); },
      [&](const TableLock& lock, const Names& names) { return wto::login::SetTimeRegular(lock, names, name, ip); });
}

int ChkTimeRegular(const TableLock& lock, const Names& names, const char* name, const char* ip, int32_t idle) {
  const int index = names.Find(name);
  int32_t login = 0;
  int32_t stamp = 0;
  if (index == 0 || !wto::login::ReadNumber(index, wto::schema::kLogin, &login) || login != 1 ||
      !wto::login::ReadNumber(index, wto::schema::kTime, &stamp)) {
    return WTO_NOT_LOGGED_IN;
  }
  const int32_t now = wto_get_uptime();
  if (wto::login::TimedOut(now, stamp, wto::login::LimitSeconds(idle))) {
    wto::login::Writes writes;
    wto::login::Writes undo;
    if (!wto::login::RemovalWrites(names, index, &writes, &undo)) return WTO_NOT_LOGGED_IN;
    return wto::login::CommitEnding(lock, writes, {index}, &undo) ? WTO_TIMED_OUT : WTO_NOT_LOGGED_IN;
  }
  char address[sizeof(wto_node::wto_ip)];
  if (!wto::login::ReadText(index, wto::schema::kIp, address, sizeof address)) return WTO_NOT_LOGGED_IN;
  if (std::strcmp(address, ip) != 0) return WTO_OTHER_ADDRESS;
  // One request: it is made or not, and needs no intent record.
  const wto::login::Write stamp_write{wto::login::Write::kSet, wto::login::ItemPath(index, wto::schema::kTime),
                                      std::to_string(now)};
  return wto::login::CommitOne(lock, stamp_write) ? WTO_ACTIVE : WTO_NOT_LOGGED_IN;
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
  return wto::login::WithTable(
      int{WTO_NOT_LOGGED_IN}, [&](const TableLock& lock) { return wto::login::whole::ChkTime(lock, name, ip, idle); },
      [&](const TableLock& lock, const Names& names) { return ChkTimeRegular(lock, names, name, ip, idle); });
}

int GetTime(const char* name, const char* ip) {
  if (init_xml_daemon() != 0) return -1;
  if (!IsUsableName(name) || !isValidIpAddress(ip)) return -1;
  // Under the lock: a change in another process may be half made, and is
  // completed before we read.
  return wto::login::WithTable(
      -1,
      [&](const TableLock&) { return wto::login::whole::GetTime(name); },
      [&](const TableLock&, const Names& names) {
        const int index = names.Find(name);
        int32_t stamp = 0;
        if (index == 0 || !wto::login::ReadNumber(index, wto::schema::kTime, &stamp)) return -1;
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
