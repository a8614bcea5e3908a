// Recording a login, checking a request against the idle timeout, and asking
// how long a user has been idle.
#include <cstdio>
#include <cstring>

#include "login/guard.hpp"
#include "login/idle.hpp"
#include "login/lock_file.hpp"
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

void SetTime(const char* name, const char* ip) {
  if (init_xml_daemon() != 0) return;
  if (!IsUsableName(name) || !isValidIpAddress(ip)) return;
  // A longer name cannot be stored whole, and cutting it would let two
  // users share one record.
  if (std::strlen(name) >= sizeof(wto_node::name) || HasControlByte(name)) return;

  TableLock lock;
  ClearTableOnExit clear;
  if (!wto::login::OpenTable(lock) || !wto_loadList()) return;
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
  if (!wto::login::OpenTable(lock) || !wto_loadList()) return WTO_NOT_LOGGED_IN;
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

int GetTime(const char* name, const char* ip) {
  if (init_xml_daemon() != 0) return -1;
  if (!IsUsableName(name) || !isValidIpAddress(ip)) return -1;
  // Under the lock: a store in another process removes the table before it
  // writes it again, and a read in between would miss the user.
  TableLock lock;
  ClearTableOnExit clear;
  if (!wto::login::OpenTable(lock) || !wto_loadList()) return -1;
  const wto_node* node = wto_findNode(name);
  if (node == nullptr) return -1;
  const int32_t stamp = node->wto_time;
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
