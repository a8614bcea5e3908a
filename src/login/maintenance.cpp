// Logging out, dropping and resetting records, purging the timed-out ones,
// and printing the table.
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "login/guard.hpp"
#include "login/idle.hpp"
#include "login/operation.hpp"
#include "login/store.hpp"
#include "login/whole_table.hpp"
#include "wto.h"

namespace login = wto::login;
using login::Names;
using login::TableLock;

namespace {

int DelTime(const char* name) {
  const int reached = init_xml_daemon();
  if (name == nullptr || name[0] == '\0') return login::kRefused;
  if (reached != 0) return login::kTreeFailed;
  return login::ChangeTable(
      [&](const TableLock& lock) { return login::whole::DelTime(lock, name); },
      [&](const TableLock& lock, const Names& names) {
        const int index = names.Find(name);
        if (index == 0) return login::kNoSuchRecord;  // nothing written
        login::Writes writes;
        login::Writes undo;
        if (!login::RemovalWrites(names, index, &writes, &undo)) return login::kTreeFailed;
        return login::Outcome(login::CommitEnding(lock, writes, {index}, &undo));
      });
}

int DelAllTime() {
  if (init_xml_daemon() != 0) return -ENOENT;
  // Under the lock, so that a store in another process cannot bring back
  // what was deleted between its load and its store; and as a change of its
  // own, so that a store left pending is not completed over the delete.
  TableLock lock;
  login::ClearTableOnExit clear;
  const login::DaemonPin daemon(lock);
  if (!login::OpenTable(lock, daemon)) return -EAGAIN;
  wto_clearList();
  // Once its intent record is written the delete stands: a failed request
  // leaves it to the next holder to complete. One request needs no record
  // where none can be written.
  return login::CommitTableEnding(lock) ? 0 : -EIO;
}

int ResetTime() {
  if (init_xml_daemon() != 0) return login::kTreeFailed;
  return login::ChangeTable(
      [&](const TableLock& lock) { return login::whole::ResetTime(lock); },
      [&](const TableLock& lock, const Names& names) {
        if (names.Count() == 0) return login::kDone;
        // Only the stamps change.
        const std::string now = std::to_string(wto_get_uptime());
        login::Writes writes;
        for (int index = 1; index <= names.Count(); ++index)
          writes.push_back({login::Write::kSet, login::ItemPath(index, wto::schema::kTime), now});
        return login::Outcome(login::Commit(lock, writes));
      });
}

int DelTimeoutNode() {
  if (init_xml_daemon() != 0) return login::kTreeFailed;
  const int32_t idle = login::ReadIdleMinutes();
  // Without a timeout nothing times out.
  if (idle == login::kNoTimeout || idle == login::kNoSetting) return login::kDone;
  // Now is taken under the lock: a record that passed its limit while we
  // waited for it is purged too.
  const int32_t limit = login::LimitSeconds(idle);
  return login::ChangeTable(
      [&](const TableLock& lock) { return login::whole::DelTimeoutNode(lock, wto_get_uptime(), limit); },
      [&](const TableLock& lock, const Names& names) {
        const int32_t now = wto_get_uptime();
        // The stamps, then the moves of the survivors after the first
        // removed.
        std::vector<bool> gone(names.names.size(), false);
        std::vector<int> ending;
        for (int index = 1; index <= names.Count(); ++index) {
          int32_t stamp = 0;
          if (!login::ReadNumber(index, wto::schema::kTime, &stamp)) return login::kTreeFailed;
          gone[static_cast<std::size_t>(index - 1)] = login::TimedOut(now, stamp, limit);
          if (gone[static_cast<std::size_t>(index - 1)]) ending.push_back(index);
        }
        login::Writes writes;
        login::Writes undo;
        if (!login::RemovalWrites(names, gone, &writes, &undo)) return login::kTreeFailed;
        if (writes.empty()) return login::kDone;
        return login::Outcome(login::CommitEnding(lock, writes, ending, &undo));
      });
}

// The listing of the loaded table, as wto_showAll prints it.
std::string FormatRecords(int32_t now) {
  std::string text;
  for (const wto_node* node = p_wto_list->head; node != nullptr; node = node->next) {
    text.append("name = ").append(node->name);
    text.append("\nip = ").append(node->wto_ip);
    text.append("\ntime = ").append(std::to_string(login::Elapsed(now, node->wto_time)));
    text.append("\nlogin = ").append(std::to_string(node->wto_login)).append("\n\n");
  }
  return text;
}

void ShowAll() {
  if (init_xml_daemon() != 0) return;
  // The table is the process's and a store elsewhere deletes it before
  // writing it again: it is loaded and formatted under both locks, and
  // printed after them, so a slow reader of our output holds up neither
  // the other threads nor the other processes.
  std::string listing;
  if (login::WithLoadedTable([&] {
        listing = FormatRecords(wto_get_uptime());
        return login::kDone;
      }) != login::kDone ||
      listing.empty())
    return;
  listing.append("system timeout is (")
      .append(std::to_string(login::LimitSeconds(login::ReadIdleMinutes())))
      .append(") sec\n");
  std::fwrite(listing.data(), 1, listing.size(), stdout);
}

}  // namespace

extern "C" {

// The void forms call the operation itself, not the exported twin (see
// wto_setTime).
void wto_delTime(const char* name) {
  (void)login::Guarded(login::kNoMemory, [&] { return DelTime(name); });
}

int wto_delTimeResult(const char* name) {
  return login::Guarded(login::kNoMemory, [&] { return DelTime(name); });
}

int wto_delAllTime(void) { return login::Guarded(login::kNoMemory, DelAllTime); }

void wto_resetTime(void) { (void)login::Guarded(login::kNoMemory, ResetTime); }

int wto_resetTimeResult(void) { return login::Guarded(login::kNoMemory, ResetTime); }

void wto_delTimeoutNode(void) { (void)login::Guarded(login::kNoMemory, DelTimeoutNode); }

int wto_delTimeoutNodeResult(void) { return login::Guarded(login::kNoMemory, DelTimeoutNode); }

void wto_showAll(void) { login::Guarded(ShowAll); }

}  // extern "C"
