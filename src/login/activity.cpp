// Recording a login, checking a request against the idle timeout, and asking
// how long a user has been idle. Each goes through the process's copy of the
// table (table_copy.hpp): on a fresh copy it does what the regular way's
// first read of the names and the leaves it needs would do, and the copy
// only keeps the leaves for the next call.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "login/c_boundary.hpp"
#include "login/idle.hpp"
#include "login/login_record.hpp"
#include "login/operation.hpp"
#include "login/table.hpp"
#include "login/transaction.hpp"
#include "wto.h"

namespace wto::login {
namespace {

using Answer = std::optional<int>;

// Enough to look a record up; a login takes only a name the table can
// hold (schema::NameProblem).
bool IsUsableName(const char* name) { return name != nullptr && name[0] != '\0'; }

// The requests that record a login of `name` from `ip` at `now` on a table
// of `names`: at the user's item `index`, or, for 0, a new last record (the
// count first, as the whole store writes a new table), which *undo then
// deletes, putting the count back.
void LoginWrites(const Names& names, int index, const char* name, const char* ip, const std::string& now,
                 Writes* writes, Writes* undo) {
  if (index == 0) {
    index = names.Count() + 1;
    writes->push_back({Write::kSet, schema::kCountPath, std::to_string(index)});
    writes->push_back({Write::kSet, ItemPath(index, schema::kName), name});
    if (names.Count() == 0) {
      undo->push_back({Write::kDel, schema::kRoot, ""});
    } else {
      undo->push_back({Write::kDel, ItemPath(index), ""});
      undo->push_back({Write::kSet, schema::kCountPath, std::to_string(names.Count())});
    }
  }
  writes->push_back({Write::kSet, ItemPath(index, schema::kIp), ip});
  writes->push_back({Write::kSet, ItemPath(index, schema::kTime), now});
  writes->push_back({Write::kSet, ItemPath(index, schema::kLogin), "1"});
}

// ---- wto_setTime ---------------------------------------------------------

Answer RecordLoginCopied(LockedTable& table, TableCopy& copy, bool fresh, const char* name, const char* ip) {
  const int index = copy.Table().Find(name);
  // A new user's item number comes from the count, which only the full
  // read vouches for.
  if (index == 0) return fresh ? Answer(RecordLoginRegular(table, copy.Table(), name, ip)) : std::nullopt;
  if (!fresh && !copy.Confirm(index, name)) return std::nullopt;
  const int32_t now = wto_get_uptime();
  Writes writes;
  Writes undo;
  LoginWrites(copy.Table(), index, name, ip, std::to_string(now), &writes, &undo);
  // The undo from the leaves the copy holds, else read before the change.
  const bool known = copy.LoginUndo(index, &undo);
  copy.ExpectOwnChange();
  const int outcome = Commit(table, writes, known ? &undo : nullptr);
  if (outcome != kDone) {
    copy.Drop();
    return outcome;
  }
  copy.LoginWritten(index, ip, now);
  return kDone;
}

int SetTime(const char* name, const char* ip) {
  const int reached = init_xml_daemon();
  if (!schema::IsValidName(name) || !isValidIpAddress(ip)) return kRefused;
  if (reached != 0) return kTreeFailed;
  return WithTableCopy(
      kLockBusy, kTreeFailed,
      [&](LockedTable& table, TableCopy& copy, bool fresh) { return RecordLoginCopied(table, copy, fresh, name, ip); },
      [&](LockedTable& table) {
        Load load;
        return load.All() == Read::kFailed ? kTreeFailed : RecordLoginWhole(table, load, name, ip);
      });
}

// ---- wto_chkTime ---------------------------------------------------------

Answer CheckCopied(LockedTable& table, TableCopy& copy, bool fresh, const char* name, const char* ip, int32_t idle) {
  const int index = copy.Table().Find(name);
  if (index == 0) return WTO_NOT_LOGGED_IN;
  if (!fresh && !copy.Confirm(index, name)) return std::nullopt;
  int32_t login = 0;
  int32_t stamp = 0;
  if (!copy.Login(index, &login) || login != 1 || !copy.Stamp(index, &stamp)) return WTO_NOT_LOGGED_IN;
  const int32_t now = wto_get_uptime();
  if (TimedOut(now, stamp, LimitSeconds(idle))) {
    // The removal moves every later record: only on the names read now.
    if (!fresh) return std::nullopt;
    Writes writes;
    Writes undo;
    if (!RemovalWrites(copy.Table(), index, &writes, &undo)) return WTO_NOT_LOGGED_IN;
    return CommitEnding(table, writes, {index}, &undo) == kDone ? WTO_TIMED_OUT : WTO_NOT_LOGGED_IN;
  }
  char address[sizeof(wto_node::wto_ip)];
  if (!copy.Address(index, address, sizeof address)) return WTO_NOT_LOGGED_IN;
  if (std::strcmp(address, ip) != 0) return WTO_OTHER_ADDRESS;
  // The stamp is whole seconds: a re-check within the same one would write
  // what is there (the full read writes it, as it always has).
  if (!fresh && copy.HoldsStamp(index, now)) return WTO_ACTIVE;
  // One request: it is made or not, and needs no intent record.
  const Write stamp_write{Write::kSet, ItemPath(index, schema::kTime), std::to_string(now)};
  copy.ExpectOwnChange();
  if (CommitOne(table, stamp_write) != kDone) {
    copy.Drop();
    return WTO_NOT_LOGGED_IN;
  }
  copy.StampWritten(index, now);
  return WTO_ACTIVE;
}

int CheckWhole(LockedTable& table, const char* name, const char* ip, int32_t idle) {
  Load load;
  if (load.All() == Read::kFailed) return WTO_NOT_LOGGED_IN;
  wto_node* node = wto_findNode(name);
  if (node == nullptr || node->wto_login != 1) return WTO_NOT_LOGGED_IN;
  const int32_t now = wto_get_uptime();
  if (TimedOut(now, node->wto_time, LimitSeconds(idle))) {
    wto_removeNode(node);
    return CommitTableEnding(table, load) == kDone ? WTO_TIMED_OUT : WTO_NOT_LOGGED_IN;
  }
  if (std::strcmp(node->wto_ip, ip) != 0) return WTO_OTHER_ADDRESS;
  node->wto_time = now;
  return CommitTable(table, load) == kDone ? WTO_ACTIVE : WTO_NOT_LOGGED_IN;
}

int ChkTime(const char* name, const char* ip) {
  const int reached = init_xml_daemon();
  if (!IsUsableName(name) || !isValidIpAddress(ip)) return WTO_BAD_ARGUMENT;
  const int32_t idle = ReadIdleMinutes();
  if (idle == kNoTimeout) return WTO_ACTIVE;
  if (idle == kNoSetting) return WTO_NO_SETTING;
  if (reached != 0) return WTO_NOT_LOGGED_IN;
  // A table that could not be read is not an empty one, but the answer is
  // the same: no login to vouch for, and nothing stored.
  return WithTableCopy(
      int{WTO_NOT_LOGGED_IN}, int{WTO_NOT_LOGGED_IN},
      [&](LockedTable& table, TableCopy& copy, bool fresh) { return CheckCopied(table, copy, fresh, name, ip, idle); },
      [&](LockedTable& table) { return CheckWhole(table, name, ip, idle); });
}

// ---- wto_getTime ---------------------------------------------------------

int GetTime(const char* name, const char* ip) {
  if (init_xml_daemon() != 0) return -1;
  if (!IsUsableName(name) || !isValidIpAddress(ip)) return -1;
  // Under the lock: a change in another process may be half made, and is
  // completed before we read.
  return WithTableCopy(
      -1, -1,
      [&](LockedTable&, TableCopy& copy, bool fresh) -> Answer {
        const int index = copy.Table().Find(name);
        if (index == 0) return -1;
        if (!fresh && !copy.Confirm(index, name)) return std::nullopt;
        int32_t stamp = 0;
        if (!copy.Stamp(index, &stamp)) return -1;
        return Elapsed(wto_get_uptime(), stamp);
      },
      [&](LockedTable&) {
        Load load;
        const wto_node* node = load.All() != Read::kFailed ? wto_findNode(name) : nullptr;
        return node != nullptr ? Elapsed(wto_get_uptime(), node->wto_time) : -1;
      });
}

}  // namespace

// ---- the login's two ways, shared with the session changes ---------------

int RecordLoginRegular(LockedTable& table, const Names& names, const char* name, const char* ip) {
  const int index = names.Find(name);
  Writes writes;
  Writes undo;
  LoginWrites(names, index, name, ip, std::to_string(wto_get_uptime()), &writes, &undo);
  return Commit(table, writes, index == 0 ? &undo : nullptr);
}

int RecordLoginWhole(LockedTable& table, const Load& load, const char* name, const char* ip) {
  const int32_t now = wto_get_uptime();
  if (wto_node* node = wto_findNode(name)) {
    std::snprintf(node->wto_ip, sizeof node->wto_ip, "%s", ip);
    node->wto_time = now;
    node->wto_login = 1;
  } else {
    wto_node record{};
    std::snprintf(record.name, sizeof record.name, "%s", name);
    std::snprintf(record.wto_ip, sizeof record.wto_ip, "%s", ip);
    record.wto_time = now;
    record.wto_login = 1;
    if (!wto_appendNode(&record)) return kNoMemory;
  }
  return CommitTable(table, load);
}

}  // namespace wto::login

extern "C" {

// The void forms call the operation itself, not the exported twin: a call
// to an exported name may bind to another copy of it (a program's own, or
// the shipped library beside a reference build the bench loads).
void wto_setTime(const char* name, const char* ip) {
  (void)wto::login::AtCBoundary(wto::login::kNoMemory, [&] { return wto::login::SetTime(name, ip); });
}

int wto_setTimeResult(const char* name, const char* ip) {
  return wto::login::AtCBoundary(wto::login::kNoMemory, [&] { return wto::login::SetTime(name, ip); });
}

int wto_chkTime(const char* name, const char* ip) {
  return wto::login::AtCBoundary(int{WTO_NOT_LOGGED_IN}, [&] { return wto::login::ChkTime(name, ip); });
}

int wto_getTime(const char* name, const char* ip) {
  return wto::login::AtCBoundary(-1, [&] { return wto::login::GetTime(name, ip); });
}

}  // extern "C"
