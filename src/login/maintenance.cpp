// Logging out, dropping and resetting records, purging the timed-out ones,
// and printing the table.
#include <cerrno>
#include <cstdio>

#include "login/idle.hpp"
#include "login/lock_file.hpp"
#include "login/store.hpp"
#include "login/table.hpp"
#include "wto.h"

using wto::login::ClearTableOnExit;
using wto::login::TableLock;

extern "C" {

void wto_delTime(const char* name) {
  init_xml_daemon();
  if (name == nullptr || name[0] == '\0') return;
  TableLock lock;
  if (!lock.Held()) return;
  ClearTableOnExit clear;
  wto_loadList();
  wto_node* node = wto_findNode(name);
  if (node == nullptr) return;  // nothing written
  wto_removeNode(node);
  wto_storeList();
}

int wto_delAllTime(void) {
  init_xml_daemon();
  // Under the lock, so that a store in another process cannot bring back
  // what was deleted between its load and its store.
  TableLock lock;
  if (!lock.Held()) return -ENOLCK;
  return wto_xml_del("wto");
}

void wto_resetTime(void) {
  init_xml_daemon();
  TableLock lock;
  if (!lock.Held()) return;
  ClearTableOnExit clear;
  wto_loadList();
  if (p_wto_list->count == 0) return;
  const int32_t now = wto_get_uptime();
  for (wto_node* node = p_wto_list->head; node != nullptr; node = node->next) node->wto_time = now;
  wto_storeList();
}

void wto_delTimeoutNode(void) {
  init_xml_daemon();
  const int32_t idle = wto::login::ReadIdleMinutes();
  if (idle == wto::login::kNoTimeout || idle == wto::login::kNoSetting) return;
  const int32_t now = wto_get_uptime();
  const int32_t limit = wto::login::LimitSeconds(idle);

  TableLock lock;
  if (!lock.Held()) return;
  const int count = wto_xml_get_int("/wto/count");
  if (count == 0) return;
  // Appends to the table every operation leaves empty, keeping live records
  // only; the login flag plays no part.
  ClearTableOnExit clear;
  for (int index = 1; index <= count; ++index) {
    wto_node record;
    const bool found = wto_readItem(index, &record);
    if (!wto::login::TimedOut(now, record.wto_time, limit)) wto_appendNode(&record);
    if (!found) break;  // past the last stored item, as in the load
  }
  wto_storeList();
}

void wto_showAll(void) {
  init_xml_daemon();
  // The table is the process's: no other thread may load it while we print.
  const wto::LibraryTurn turn(std::chrono::steady_clock::now() + wto::login::kLockWait);
  if (!turn.Held()) return;
  {
    ClearTableOnExit clear;
    {
      // A store elsewhere deletes the table before writing it again: read
      // under the lock, but print after it, so a slow reader of our output
      // never holds up the other processes.
      TableLock lock;
      if (!lock.Held()) return;
      wto_loadList();
    }
    if (p_wto_list->count == 0) return;
    const int32_t now = wto_get_uptime();
    for (const wto_node* node = p_wto_list->head; node != nullptr; node = node->next) {
      std::printf("name = %s\n", node->name);
      std::printf("ip = %s\n", node->wto_ip);
      std::printf("time = %d\n", wto::login::Elapsed(now, node->wto_time));
      std::printf("login = %d\n\n", node->wto_login);
    }
  }
  std::printf("system timeout is (%d) sec\n", wto::login::LimitSeconds(wto::login::ReadIdleMinutes()));
}

}  // extern "C"
