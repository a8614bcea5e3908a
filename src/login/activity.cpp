// Recording a login, checking a request against the idle timeout, and asking
// how long a user has been idle.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "login/guard.hpp"
#include "login/idle.hpp"
#include "login/lock_file.hpp"
#include "login/scan.hpp"
#include "login/store.hpp"
#include "login/table.hpp"
#include "login/transaction.hpp"
#include "wto.h"

using wto::login::ClearTableOnExit;
using wto::login::Guarded;
using wto::login::TableLock;

namespace {

bool IsUsableName(const char* name) { return name != nullptr && name[0] != '\0'; }

// A control byte would let a listing of the table print a forged record or
// drive the terminal.
bool HasControlByte(const char* name) {
  for (const char* c = name; *c != '\0'; ++c) {
    if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7f) return true;
  }
  return false;
}

using wto::login::Names;
using wto::login::Scan;
using wto::login::Write;

// The whole-table way: load every record, change, store them all. Taken
// when the scan finds a tree the library does not write itself, which the
// whole store then puts right.
void SetTimeWhole(const TableLock& lock, const char* name, const char* ip) {
  if (!wto_loadList()) return;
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
    if (!wto_appendNode(&record)) return;
  }
  wto::login::CommitTable(lock);
}

void SetTime(const char* name, const char* ip) {
  if (init_xml_daemon() != 0) return;
  if (!IsUsableName(name) || !isValidIpAddress(ip)) return;
  // A longer name cannot be stored whole, and cutting it would let two
  // users share one record.
  if (std::strlen(name) >= sizeof(wto_node::name) || HasControlByte(name)) return;

  TableLock lock;
  ClearTableOnExit clear;
  if (!wto::login::OpenTable(lock)) return;
  Names names;
  switch (wto::login::ScanNames(&names)) {
    case Scan::kFailed: return;
    case Scan::kIrregular: return SetTimeWhole(lock, name, ip);
    case Scan::kRegular: break;
  }
  const std::string now = std::to_string(wto_get_uptime());
  int index = names.Find(name);
  wto::login::Writes writes;
  if (index == 0) {
    // A new last record; the count first, as the whole store writes a new
    // table.
    index = names.Count() + 1;
    writes.push_back({Write::kSet, "/wto/count", std::to_string(index)});
    writes.push_back({Write::kSet, wto::login::ItemPath(index, "name"), name});
  }
  writes.push_back({Write::kSet, wto::login::ItemPath(index, "wto_ip"), ip});
  writes.push_back({Write::kSet, wto::login::ItemPath(index, "wto_time"), now});
  writes.push_back({Write::kSet, wto::login::ItemPath(index, "wto_login"), "1"});
  wto::login::Commit(lock, writes);
}

int ChkTimeWhole(const TableLock& lock, const char* name, const char* ip, int32_t idle) {
  if (!wto_loadList()) return WTO_NOT_LOGGED_IN;
  wto_node* node = wto_findNode(name);
  if (node == nullptr || node->wto_login != 1) return WTO_NOT_LOGGED_IN;
  const int32_t now = wto_get_uptime();
  if (wto::login::TimedOut(now, node->wto_time, wto::login::LimitSeconds(idle))) {
    wto_removeNode(node);
    return wto::login::CommitTable(lock) ? WTO_TIMED_OUT : WTO_NOT_LOGGED_IN;
  }
  if (std::strcmp(node->wto_ip, ip) != 0) return WTO_OTHER_ADDRESS;
  node->wto_time = now;
  return wto::login::CommitTable(lock) ? WTO_ACTIVE : WTO_NOT_LOGGED_IN;
}

int ChkTime(const char* name, const char* ip) {
  const int reached = init_xml_daemon();
  if (!IsUsableName(name) || !isValidIpAddress(ip)) return WTO_BAD_ARGUMENT;
  const int32_t idle = wto::login::ReadIdleMinutes();
  if (idle == wto::login::kNoTimeout) return WTO_ACTIVE;
  if (idle == wto::login::kNoSetting) return WTO_NO_SETTING;
  if (reached != 0) return WTO_NOT_LOGGED_IN;

  TableLock lock;
  ClearTableOnExit clear;
  // A table that could not be read is not an empty one, but the answer is
  // the same: no login to vouch for, and nothing stored.
  if (!wto::login::OpenTable(lock)) return WTO_NOT_LOGGED_IN;
  Names names;
  switch (wto::login::ScanNames(&names)) {
    case Scan::kFailed: return WTO_NOT_LOGGED_IN;
    case Scan::kIrregular: return ChkTimeWhole(lock, name, ip, idle);
    case Scan::kRegular: break;
  }
  const int index = names.Find(name);
  int32_t login = 0;
  int32_t stamp = 0;
  if (index == 0 || !wto::login::ReadNumber(index, "wto_login", &login) || login != 1 ||
      !wto::login::ReadNumber(index, "wto_time", &stamp)) {
    return WTO_NOT_LOGGED_IN;
  }
  const int32_t now = wto_get_uptime();
  if (wto::login::TimedOut(now, stamp, wto::login::LimitSeconds(idle))) {
    std::vector<bool> gone(names.names.size(), false);
    gone[static_cast<std::size_t>(index - 1)] = true;
    wto::login::Writes writes;
    if (!wto::login::RemovalWrites(names, gone, &writes)) return WTO_NOT_LOGGED_IN;
    return wto::login::Commit(lock, writes) ? WTO_TIMED_OUT : WTO_NOT_LOGGED_IN;
  }
  char address[sizeof(wto_node::wto_ip)];
  if (!wto::login::ReadText(index, "wto_ip", address, sizeof address)) return WTO_NOT_LOGGED_IN;
  if (std::strcmp(address, ip) != 0) return WTO_OTHER_ADDRESS;
  // One request: it is made or not, and needs no intent record.
  const std::string path = wto::login::ItemPath(index, "wto_time");
  return wto_xml_set_int(path.c_str(), now) == 0 ? WTO_ACTIVE : WTO_NOT_LOGGED_IN;
}

int GetTime(const char* name, const char* ip) {
  if (init_xml_daemon() != 0) return -1;
  if (!IsUsableName(name) || !isValidIpAddress(ip)) return -1;
  // Under the lock: a change in another process may be half made, and is
  // completed before we read.
  TableLock lock;
  ClearTableOnExit clear;
  if (!wto::login::OpenTable(lock)) return -1;
  Names names;
  int32_t stamp = 0;
  switch (wto::login::ScanNames(&names)) {
    case Scan::kFailed: return -1;
    case Scan::kIrregular: {
      if (!wto_loadList()) return -1;
      const wto_node* node = wto_findNode(name);
      if (node == nullptr) return -1;
      stamp = node->wto_time;
      break;
    }
    case Scan::kRegular: {
      const int index = names.Find(name);
      if (index == 0 || !wto::login::ReadNumber(index, "wto_time", &stamp)) return -1;
      break;
    }
  }
  return wto::login::Elapsed(wto_get_uptime(), stamp);
}

}  // namespace

extern "C" {

void wto_setTime(const char* name, const char* ip) {
  Guarded([&] { SetTime(name, ip); });
}

int wto_chkTime(const char* name, const char* ip) {
  return Guarded(int{WTO_NOT_LOGGED_IN}, [&] { return ChkTime(name, ip); });
}

int wto_getTime(const char* name, const char* ip) {
  return Guarded(-1, [&] { return GetTime(name, ip); });
}

}  // extern "C"
