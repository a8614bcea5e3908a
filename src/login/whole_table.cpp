/*
 * Each change here works on one in-memory list shared with the table functions: a load fills it,
 * the node calls search and edit it, and a commit, which is given just the lock, stores what it
 * then holds. The load must therefore come first, and a failed one returns before anything is
 * written. Paths that drop records finish with CommitTableEnding, those that add or restamp
 * records with CommitTable.
 */
#include "login/whole_table.hpp"

#include <cstdio>
#include <cstring>

#include "login/idle.hpp"
#include "login/outcome.hpp"
#include "login/store.hpp"
#include "login/table.hpp"
#include "login/transaction.hpp"
#include "wto.h"

namespace wto::login::whole {
namespace {

struct Purge {
  int32_t now;
  int32_t limit;
};

// LoadItems takes this as its filter: a record it turns down stays out of the list, so the commit
// that follows stores the table without it.
bool IsLive(const wto_node& record, const void* context) {
  const auto* purge = static_cast<const Purge*>(context);
  return !TimedOut(purge->now, record.wto_time, purge->limit);
}

}  // namespace

int SetTime(const TableLock& lock, const char* name, const char* ip) {
  if (!wto_loadList()) return kTreeFailed;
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
  return Outcome(CommitTable(lock));
}

int ChkTime(const TableLock& lock, const char* name, const char* ip, int32_t idle) {
  if (!wto_loadList()) return WTO_NOT_LOGGED_IN;
  wto_node* node = wto_findNode(name);
  if (node == nullptr || node->wto_login != 1) return WTO_NOT_LOGGED_IN;
  const int32_t now = wto_get_uptime();
  // Idle time is tested before the address, so an expired record is removed and reported as timed
  // out even when the request comes from another address.
  if (TimedOut(now, node->wto_time, LimitSeconds(idle))) {
    wto_removeNode(node);
    return CommitTableEnding(lock) ? WTO_TIMED_OUT : WTO_NOT_LOGGED_IN;
  }
  // Returns before the stamp is renewed, so a request from another address does not prolong the
  // login.
  if (std::strcmp(node->wto_ip, ip) != 0) return WTO_OTHER_ADDRESS;
  node->wto_time = now;
  return CommitTable(lock) ? WTO_ACTIVE : WTO_NOT_LOGGED_IN;
}

int GetTime(const char* name) {
  // A failed load gives -1 just as an unknown name does; the login flag is not looked at.
  const wto_node* node = wto_loadList() ? wto_findNode(name) : nullptr;
  return node != nullptr ? Elapsed(wto_get_uptime(), node->wto_time) : -1;
}

int DelTime(const TableLock& lock, const char* name) {
  if (!wto_loadList()) return kTreeFailed;
  wto_node* node = wto_findNode(name);
  if (node == nullptr) return kNoSuchRecord;  // nothing written
  wto_removeNode(node);
  return Outcome(CommitTableEnding(lock));
}

int ResetTime(const TableLock& lock) {
  if (!wto_loadList()) return kTreeFailed;
  if (p_wto_list->count == 0) return kDone;
  const int32_t now = wto_get_uptime();
  for (wto_node* node = p_wto_list->head; node != nullptr; node = node->next) node->wto_time = now;
  return Outcome(CommitTable(lock));
}

int DelTimeoutNode(const TableLock& lock, int32_t now, int32_t limit) {
  const Purge purge{now, limit};
  int32_t count = 0;
  if (!ReadCount(&count)) return kTreeFailed;
  if (count == 0) return kDone;
  // Keeps live records only, as they are read; the login flag plays no
  // part.
  if (!LoadItems(count, IsLive, &purge)) return kTreeFailed;
  return Outcome(CommitTableEnding(lock));
}

}  // namespace wto::login::whole
