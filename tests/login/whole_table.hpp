// The whole-table algorithm, kept as the tests' oracle: every operation
// loads the whole table (count, then the four leaves of each item until the
// first without a name; the first record of a name wins), changes it in
// memory and stores it whole (delete "wto", then the count and every
// record numbered from 1). The library must leave the tree exactly as this
// does, in fewer requests.
#pragma once

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "tree_fixture.hpp"

namespace wto::test::whole {

struct Record {
  std::string name;
  std::string ip;
  int32_t time = 0;
  int32_t login = 0;
};
using Table = std::vector<Record>;

inline std::string Read(const std::string& path, int limit, bool* found = nullptr) {
  std::vector<char> buf(static_cast<std::size_t>(limit), '\0');
  const bool ok = cfgtreec_get_wb(kPrivateSocket, 0, path.c_str(), buf.data(), limit) == 0;
  if (found != nullptr) *found = ok;
  return ok ? std::string(buf.data()) : std::string();
}
inline int32_t Number(const std::string& path) {
  return static_cast<int32_t>(std::strtol(Read(path, 1024).c_str(), nullptr, 10));
}

// The count as the load takes it: strtol's reading, without the cut to 32
// bits (past INT32_MAX it means "every item there is", below INT32_MIN it
// is negative like any other); a missing one is 0.
inline int32_t Count() {
  bool found = false;
  const std::string text = Read("/wto/count", 1024, &found);
  if (!found) return 0;
  const long long value = std::strtoll(text.c_str(), nullptr, 10);
  return value > INT32_MAX ? INT32_MAX : value < INT32_MIN ? INT32_MIN : static_cast<int32_t>(value);
}

inline Record* Find(Table& table, const std::string& name) {
  for (Record& r : table) {
    if (r.name == name) return &r;
  }
  return nullptr;
}

// Items 1..count until the first without a name; those `keep` accepts are
// appended unless their name is already there.
template <typename Keep>
Table LoadKept(int32_t count, Keep keep) {
  Table table;
  for (int i = 1; i <= count; ++i) {
    const std::string item = "/wto/item:" + std::to_string(i) + "/";
    bool found = false;
    Record r;
    r.name = Read(item + "name", 128, &found);
    if (!found) break;
    r.ip = Read(item + "wto_ip", 64);
    r.time = Number(item + "wto_time");
    r.login = Number(item + "wto_login");
    if (keep(r) && Find(table, r.name) == nullptr) table.push_back(r);
  }
  return table;
}

inline Table Load() {
  return LoadKept(Count(), [](const Record&) { return true; });
}

inline void Store(const Table& table) {
  wto_xml_del("wto");
  if (table.empty()) return;
  wto_xml_set_str("/wto/count", std::to_string(table.size()).c_str());
  for (std::size_t i = 0; i < table.size(); ++i) {
    const std::string item = "/wto/item:" + std::to_string(i + 1) + "/";
    wto_xml_set_str((item + "name").c_str(), table[i].name.c_str());
    wto_xml_set_str((item + "wto_ip").c_str(), table[i].ip.c_str());
    wto_xml_set_str((item + "wto_time").c_str(), std::to_string(table[i].time).c_str());
    wto_xml_set_str((item + "wto_login").c_str(), std::to_string(table[i].login).c_str());
  }
}

inline int32_t Limit(int32_t idle) {
  const int64_t seconds = int64_t{idle} * 60;
  return seconds > INT32_MAX ? INT32_MAX : seconds < INT32_MIN ? INT32_MIN : static_cast<int32_t>(seconds);
}
inline bool TimedOut(int32_t now, int32_t stamp, int32_t idle) {
  return static_cast<int32_t>(static_cast<uint32_t>(now) - static_cast<uint32_t>(stamp)) > Limit(idle);
}

inline void SetTime(const std::string& name, const std::string& ip) {
  Table table = Load();
  const int32_t now = wto_get_uptime();
  if (Record* r = Find(table, name)) {
    *r = {name, ip, now, 1};
  } else {
    table.push_back({name, ip, now, 1});
  }
  Store(table);
}

// With a positive idle setting (0 and -1 answer before any read).
inline int ChkTime(const std::string& name, const std::string& ip, int32_t idle) {
  Table table = Load();
  Record* r = Find(table, name);
  if (r == nullptr || r->login != 1) return WTO_NOT_LOGGED_IN;
  const int32_t now = wto_get_uptime();
  if (TimedOut(now, r->time, idle)) {
    table.erase(table.begin() + (r - table.data()));
    Store(table);
    return WTO_TIMED_OUT;
  }
  if (r->ip != ip) return WTO_OTHER_ADDRESS;
  r->time = now;
  Store(table);
  return WTO_ACTIVE;
}

inline int GetTime(const std::string& name) {
  Table table = Load();
  const Record* r = Find(table, name);
  return r == nullptr ? -1 : static_cast<int32_t>(static_cast<uint32_t>(wto_get_uptime()) - static_cast<uint32_t>(r->time));
}

inline void DelTime(const std::string& name) {
  Table table = Load();
  Record* r = Find(table, name);
  if (r == nullptr) return;
  table.erase(table.begin() + (r - table.data()));
  Store(table);
}

inline void ResetTime() {
  Table table = Load();
  if (table.empty()) return;
  const int32_t now = wto_get_uptime();
  for (Record& r : table) r.time = now;
  Store(table);
}

// With a positive idle setting: the live records, read in order.
inline void Purge(int32_t idle) {
  const int32_t count = Count();
  if (count == 0) return;
  const int32_t now = wto_get_uptime();
  const Table live = LoadKept(count, [&](const Record& r) { return !TimedOut(now, r.time, idle); });
  Store(live);
}

// Records unless the user's record is active from another address (flag 1,
// not timed out; with the idle setting 0 nothing times out): -EBUSY, or
// -ENODATA when telling takes the limit and the setting is -1.
inline int SetTimeUnlessActiveElsewhere(const std::string& name, const std::string& ip, int32_t idle) {
  Table table = Load();
  const Record* r = Find(table, name);
  if (r != nullptr && r->login == 1 && r->ip != ip) {
    if (idle == 0) return -EBUSY;
    if (idle == -1) return -ENODATA;
    if (!TimedOut(wto_get_uptime(), r->time, idle)) return -EBUSY;
  }
  SetTime(name, ip);
  return 0;
}

// Removes the user's record only while it holds `ip`.
inline int DelTimeIfFrom(const std::string& name, const std::string& ip) {
  Table table = Load();
  const Record* r = Find(table, name);
  if (r == nullptr) return -ENOENT;
  if (r->ip != ip) return -EBUSY;
  DelTime(name);
  return 0;
}

}  // namespace wto::test::whole
