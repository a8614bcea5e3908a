/*
 * Copies the library's linked list of logins into a vector and turns each stored stamp into an
 * age, with one clock reading for all rows.
 */
#include "table.hpp"

#include <memory>

#include "wto.h"

namespace webadmin {

std::vector<LoginRecord> ReadLoginTable(int limit) {
  std::vector<LoginRecord> records;
  wto_node* table = nullptr;
  int count = 0;
  if (wto_getTable(&table, &count) != 0) return records;
  // Frees the list even if push_back throws.
  const std::unique_ptr<wto_node, decltype(&wto_freeTable)> owned(table, wto_freeTable);
  const long long now = wto_get_uptime();
  for (const wto_node* node = table; node != nullptr && static_cast<int>(records.size()) < limit; node = node->next)
    records.push_back({node->name, node->wto_ip, now - node->wto_time, node->wto_login});
  return records;
}

}  // namespace webadmin
