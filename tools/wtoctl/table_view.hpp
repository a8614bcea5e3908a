// The login table, read without changing it: what wtoctl reports.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wtoctl {

struct Record {
  std::string name;
  std::string ip;
  int32_t time = 0;  // last activity, in wto_get_uptime() seconds
  int32_t login = 0;
};

// Seconds from `stamp` to `now` on the uptime clock, which wraps.
inline int32_t Elapsed(int32_t now, int32_t stamp) {
  return static_cast<int32_t>(static_cast<uint32_t>(now) - static_cast<uint32_t>(stamp));
}

struct Table {
  std::vector<Record> records;
  const Record* Find(std::string_view name) const;
};

// The records of the table, in order, as one locked snapshot of the
// library (wto_getTable) reads them: never a change half made by another
// process. nullopt when the table cannot be read.
std::optional<Table> ReadTable();

// The idle setting in minutes from the platform tree, -1 when there is none.
int IdleMinutes();
// Why IdleMinutes() may be -1: the platform tree is not running (or does
// not answer), the setting is missing, or it is not a number (or is -1).
std::string NoIdleSettingReason();

}  // namespace wtoctl
