// Logging out, dropping and resetting records, purging the timed-out ones,
// and printing the table.
#include <cstdio>
#include <string>
#include <vector>

#include "login/c_boundary.hpp"
#include "login/idle.hpp"
#include "login/login_record.hpp"
#include "login/operation.hpp"
#include "login/table.hpp"
#include "login/transaction.hpp"
#include "wto.h"

namespace wto::login {
namespace {

// Keeps the records that are not idle for more than `limit` at `now`.
struct Purge {
  int32_t now;
  int32_t limit;
};

bool IsLive(const wto_node& record, const void* context) {
  const auto* purge = static_cast<const Purge*>(context);
  return !TimedOut(purge->now, record.wto_time, purge->limit);
}

// ---- wto_delTime ---------------------------------------------------------

int DelTime(const char* name) {
  const int reached = init_xml_daemon();
  if (name == nullptr || name[0] == '\0') return kRefused;
  if (reached != 0) return kTreeFailed;
  return ChangeTable(
      [&](LockedTable& table, const Names& names) {
        const int index = names.Find(name);
        if (index == 0) return kNoSuchRecord;  // nothing written
        return RemoveItemRegular(table, names, index);
      },
      [&](LockedTable& table) {
        Load load;
        return load.All() == Read::kFailed ? kTreeFailed : RemoveRecordWhole(table, load, name);
      });
}

// ---- wto_delAllTime ------------------------------------------------------

int DelAllTime() {
  if (init_xml_daemon() != 0) return kTreeFailed;
  // Under the lock, so that a store in another process cannot bring back
  // what was deleted between its load and its store; and as a change of its
  // own, so that a store left pending is not completed over the delete. It
  // reads nothing, so it has one way.
  LockedTable table;
  if (!table.Held()) return kLockBusy;
  if (!OpenTable(table)) return kTreeFailed;
  // Once its intent record is written the delete stands: a failed request
  // leaves it to the next holder to complete. One request needs no record
  // where none can be written.
  return CommitEnding(table, {{Write::kDel, schema::kRoot, ""}}, {});
}

// ---- wto_resetTime -------------------------------------------------------

int ResetTime() {
  if (init_xml_daemon() != 0) return kTreeFailed;
  return ChangeTable(
      [&](LockedTable& table, const Names& names) {
        if (names.Count() == 0) return kDone;
        // Only the stamps change.
        const std::string now = std::to_string(wto_get_uptime());
        Writes writes;
        for (int index = 1; index <= names.Count(); ++index)
          writes.push_back({Write::kSet, ItemPath(index, schema::kTime), now});
        return Commit(table, writes);
      },
      [&](LockedTable& table) {
        Load load;
        if (load.All() == Read::kFailed) return kTreeFailed;
        if (p_wto_list->count == 0) return kDone;
        const int32_t now = wto_get_uptime();
        for (wto_node* node = p_wto_list->head; node != nullptr; node = node->next) node->wto_time = now;
        return CommitTable(table, load);
      });
}

// ---- wto_delTimeoutNode --------------------------------------------------

int DelTimeoutNode() {
  if (init_xml_daemon() != 0) return kTreeFailed;
  const int32_t idle = ReadIdleMinutes();
  // Without a timeout nothing times out.
  if (idle == kNoTimeout || idle == kNoSetting) return kDone;
  const int32_t limit = LimitSeconds(idle);
  // Now is taken under the lock: a record that passed its limit while we
  // waited for it is purged too.
  return ChangeTable(
      [&](LockedTable& table, const Names& names) {
        const int32_t now = wto_get_uptime();
        // The stamps, then the moves of the survivors after the first
        // removed.
        std::vector<bool> gone(names.names.size(), false);
        std::vector<int> ending;
        for (int index = 1; index <= names.Count(); ++index) {
          int32_t stamp = 0;
          if (ReadNumber(index, schema::kTime, &stamp) == Read::kFailed) return kTreeFailed;
          gone[static_cast<std::size_t>(index - 1)] = TimedOut(now, stamp, limit);
          if (gone[static_cast<std::size_t>(index - 1)]) ending.push_back(index);
        }
        Writes writes;
        Writes undo;
        if (!RemovalWrites(names, gone, &writes, &undo)) return kTreeFailed;
        if (writes.empty()) return kDone;
        return CommitEnding(table, writes, ending, &undo);
      },
      [&](LockedTable& table) {
        const Purge purge{wto_get_uptime(), limit};
        int32_t count = 0;
        if (ReadCount(&count) == Read::kFailed) return kTreeFailed;
        if (count == 0) return kDone;
        // Keeps live records only, as they are read; the login flag plays
        // no part.
        Load load;
        if (load.Items(count, IsLive, &purge) == Read::kFailed) return kTreeFailed;
        return CommitTableEnding(table, load);
      });
}

// ---- wto_showAll ---------------------------------------------------------

// The listing of the loaded table, as wto_showAll prints it.
std::string FormatRecords(int32_t now) {
  std::string text;
  for (const wto_node* node = p_wto_list->head; node != nullptr; node = node->next) {
    text.append("name = ").append(node->name);
    text.append("\nip = ").append(node->wto_ip);
    text.append("\ntime = ").append(std::to_string(Elapsed(now, node->wto_time)));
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
  if (WithLoadedTable([&] {
        listing = FormatRecords(wto_get_uptime());
        return kDone;
      }) != kDone ||
      listing.empty())
    return;
  listing.append("system timeout is (").append(std::to_string(LimitSeconds(ReadIdleMinutes()))).append(") sec\n");
  std::fwrite(listing.data(), 1, listing.size(), stdout);
}

}  // namespace

// ---- the removal's two ways, shared with the session changes -------------

int RemoveItemRegular(LockedTable& table, const Names& names, int index) {
  Writes writes;
  Writes undo;
  if (!RemovalWrites(names, index, &writes, &undo)) return kTreeFailed;
  return CommitEnding(table, writes, {index}, &undo);
}

int RemoveRecordWhole(LockedTable& table, const Load& load, const char* name) {
  wto_node* node = wto_findNode(name);
  if (node == nullptr) return kNoSuchRecord;  // nothing written
  wto_removeNode(node);
  return CommitTableEnding(table, load);
}

}  // namespace wto::login

extern "C" {

// The void forms call the operation itself, not the exported twin (see
// wto_setTime).
void wto_delTime(const char* name) {
  (void)wto::login::AtCBoundary(wto::login::kNoMemory, [&] { return wto::login::DelTime(name); });
}

int wto_delTimeResult(const char* name) {
  return wto::login::AtCBoundary(wto::login::kNoMemory, [&] { return wto::login::DelTime(name); });
}

int wto_delAllTime(void) { return wto::login::AtCBoundary(wto::login::kNoMemory, wto::login::DelAllTime); }

void wto_resetTime(void) { (void)wto::login::AtCBoundary(wto::login::kNoMemory, wto::login::ResetTime); }

int wto_resetTimeResult(void) { return wto::login::AtCBoundary(wto::login::kNoMemory, wto::login::ResetTime); }

void wto_delTimeoutNode(void) { (void)wto::login::AtCBoundary(wto::login::kNoMemory, wto::login::DelTimeoutNode); }

int wto_delTimeoutNodeResult(void) {
  return wto::login::AtCBoundary(wto::login::kNoMemory, wto::login::DelTimeoutNode);
}

void wto_showAll(void) { wto::login::AtCBoundary(wto::login::ShowAll); }

}  // extern "C"
