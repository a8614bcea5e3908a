/*
 * Copies the library's linked list into a Table that owns its strings, and puts the lack of an
 * idle setting into words. NoIdleSettingReason makes its own request to the platform tree, after
 * and apart from the one in IdleMinutes, so it describes the setting as it stands at that later
 * moment.
 */
#include "table_view.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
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

std::string NoIdleSettingReason() {
  std::array<char, 64> buf{};
  const int rc =
      cfgtreec_get_wb(CFGTREEC_PLATFORM_SOCKET, 0, WTO_IDLE_SETTING, buf.data(), static_cast<int>(buf.size()));
  if (rc != 0) {
    const std::string why = cfgtreec_last_error();
    // Tested before the codes, so a missing setting is not reported as a tree that is not running.
    if (why == "no such node") return std::string(WTO_IDLE_SETTING) + " is missing from the platform tree";
    if (rc == -ENOENT || rc == -ECONNREFUSED)
      return std::string("the platform tree is not running (nothing serves ") + CFGTREEC_PLATFORM_SOCKET + ")";
    return "the platform tree does not answer: " + why;
  }
  std::string text = buf.data();
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  const auto first = std::find_if_not(text.begin(), text.end(), blank);
  const auto last = std::find_if_not(text.rbegin(), text.rend(), blank).base();
  // All-blank text leaves first at the end and last at the beginning, a range that must not be
  // copied.
  const std::string number = first < last ? std::string(first, last) : "";
  // A sign alone is no number: "+" has size 1, not above sign, while " -5 " trims to "-5" and
  // passes.
  const size_t sign = !number.empty() && (number[0] == '+' || number[0] == '-') ? 1 : 0;
  if (number.size() > sign && number.find_first_not_of("0123456789", sign) == std::string::npos)
    return std::string(WTO_IDLE_SETTING) + " is " + number;
  // Shown as read, with control bytes as "?": anyone may have written it.
  std::replace_if(
      text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }, '?');
  return std::string(WTO_IDLE_SETTING) + " is not a number: '" + text + "'";
}

}  // namespace wtoctl
