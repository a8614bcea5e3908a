// Recording a login, checking a request against the idle timeout, and asking
// how long a user has been idle.
#include <cstdio>
#include <cstring>

#include "login/idle.hpp"
#include "login/lock_file.hpp"
#include "login/store.hpp"
#include "login/table.hpp"
#include "wto.h"

using wto::login::ClearTableOnExit;
using wto::login::TableLock;

namespace {

bool IsUsableName(const char* name) { return name != nullptr && name[0] != '\0'; }

}  // namespace

extern "C" {

void wto_setTime(const char* name, const char* ip) {
  init_xml_daemon();
  if (!IsUsableName(name) || !isValidIpAddress(ip)) return;
  // A longer name cannot be stored whole, and cutting it would let two
  // users share one record.
  if (std::strlen(name) >= sizeof(wto_node::name)) return;

  TableLock lock;
  if (!lock.Held()) return;
  ClearTableOnExit clear;
  wto_loadList();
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
    wto_appendNode(&record);
  }
  wto_storeList();
}

int wto_chkTime(const char* name, const char* ip) {
  init_xml_daemon();
  if (!IsUsableName(name) || !isValidIpAddress(ip)) return WTO_BAD_ARGUMENT;
  const int32_t idle = wto::login::ReadIdleMinutes();
  if (idle == wto::login::kNoTimeout) return WTO_ACTIVE;
  if (idle == wto::login::kNoSetting) return WTO_NO_SETTING;

  TableLock lock;
  if (!lock.Held()) return WTO_NOT_LOGGED_IN;
  ClearTableOnExit clear;
  wto_loadList();
  wto_node* node = wto_findNode(name);
  if (node == nullptr || node->wto_login != 1) return WTO_NOT_LOGGED_IN;
  const int32_t now = wto_get_uptime();
  if (wto::login::TimedOut(now, node->wto_time, wto::login::LimitSeconds(idle))) {
    wto_removeNode(node);
    wto_storeList();
    return WTO_TIMED_OUT;
  }
  if (std::strcmp(node->wto_ip, ip) != 0) return WTO_OTHER_ADDRESS;
  node->wto_time = now;
  wto_storeList();
  return WTO_ACTIVE;
}

int wto_getTime(const char* name, const char* ip) {
  init_xml_daemon();
  if (!IsUsableName(name) || !isValidIpAddress(ip)) return -1;
  // Under the lock: a store in another process removes the table before it
  // writes it again, and a read in between would miss the user.
  TableLock lock;
  if (!lock.Held()) return -1;
  ClearTableOnExit clear;
  wto_loadList();
  const wto_node* node = wto_findNode(name);
  if (node == nullptr) return -1;
  const int32_t stamp = node->wto_time;
  return wto::login::Elapsed(wto_get_uptime(), stamp);
}

}  // extern "C"
