#include "table_view.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>

#include "cfgtreec.h"
#include "wto.h"

namespace wtoctl {
namespace {

// 0 and the node's text, -ENOENT for a missing node, or another error.
int Get(const std::string& path, std::string* text) {
  std::array<char, 256> buf{};
  const int rc = wto_xml_get_str(path.c_str(), static_cast<int>(buf.size()), buf.data());
  if (rc == 0) *text = buf.data();
  return rc;
}

int32_t Number(const std::string& text) {
  int32_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

std::string ItemPath(int index, const char* leaf) {
  return "/wto/item:" + std::to_string(index) + "/" + leaf;
}

}  // namespace

const Record* Table::Find(std::string_view name) const {
  for (const Record& r : records)
    if (r.name == name) return &r;
  return nullptr;
}

std::optional<Table> ReadTable() {
  Table table;
  std::string text;
  const int rc = Get("/wto/count", &text);
  if (rc == -ENOENT) return table;
  if (rc != 0) return std::nullopt;
  const int32_t count = Number(text);
  for (int index = 1; index <= count; ++index) {
    Record r;
    const int found = Get(ItemPath(index, "name"), &r.name);
    if (found == -ENOENT) break;
    if (found != 0) return std::nullopt;
    std::string leaf;
    if (Get(ItemPath(index, "wto_ip"), &leaf) == 0) r.ip = leaf;
    if (Get(ItemPath(index, "wto_time"), &leaf) == 0) r.time = Number(leaf);
    if (Get(ItemPath(index, "wto_login"), &leaf) == 0) r.login = Number(leaf);
    table.records.push_back(std::move(r));
  }
  return table;
}

int IdleMinutes() { return xml_get_int(WTO_IDLE_SETTING); }

std::string NoIdleSettingReason() {
  std::array<char, 64> buf{};
  const int rc =
      cfgtreec_get_wb(CFGTREEC_PLATFORM_SOCKET, 0, WTO_IDLE_SETTING, buf.data(), static_cast<int>(buf.size()));
  if (rc != 0) {
    const std::string why = cfgtreec_last_error();
    if (why == "no such node") return std::string(WTO_IDLE_SETTING) + " is missing from the platform tree";
    if (rc == -ENOENT || rc == -ECONNREFUSED)
      return std::string("the platform tree is not running (nothing serves ") + CFGTREEC_PLATFORM_SOCKET + ")";
    return "the platform tree does not answer: " + why;
  }
  std::string text = buf.data();
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  const auto first = std::find_if_not(text.begin(), text.end(), blank);
  const auto last = std::find_if_not(text.rbegin(), text.rend(), blank).base();
  const std::string number = first < last ? std::string(first, last) : "";
  const size_t sign = !number.empty() && (number[0] == '+' || number[0] == '-') ? 1 : 0;
  if (number.size() > sign && number.find_first_not_of("0123456789", sign) == std::string::npos)
    return std::string(WTO_IDLE_SETTING) + " is " + number;
  // Shown as read, with control bytes as "?": anyone may have written it.
  std::replace_if(
      text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }, '?');
  return std::string(WTO_IDLE_SETTING) + " is not a number: '" + text + "'";
}

}  // namespace wtoctl
