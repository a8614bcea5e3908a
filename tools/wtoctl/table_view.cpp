#include "table_view.hpp"

#include <memory>

#include "cfgtreec.h"
#include "wto.h"

namespace wtoctl {

// The pointer aims into records and dies when that vector changes or the Table does. With
// duplicate names the first record wins.
const Record* Table::Find(std::string_view name) const {
  for (const Record& r : records)
    if (r.name == name) return &r;
  return nullptr;
}

std::optional<Table> ReadTable() {
  wto_node* records = nullptr;
  int count = 0;
  if (wto_getTable(&records, &count) != 0) return std::nullopt;
  // Frees the list on every way out, including an exception from the copying below.
  const std::unique_ptr<wto_node, decltype(&wto_freeTable)> owned(records, wto_freeTable);
  Table table;
  table.records.reserve(static_cast<std::size_t>(count));
  for (const wto_node* node = records; node != nullptr; node = node->next)
    table.records.push_back({node->name, node->wto_ip, node->wto_time, node->wto_login});
  return table;
}

int IdleMinutes() { return xml_get_int(WTO_IDLE_SETTING); }

// The platform's client gives -1 for each of these alike, and where the
// platform tree listens is the platform's business: the reason names them
// all rather than guess.
std::string NoIdleSettingReason() {
  return std::string(WTO_IDLE_SETTING) +
         " reads as -1 (missing from the platform tree, not a number, or -1; or the platform tree is not running)";
}

}  // namespace wtoctl
