/*
 * Turns the text nodes of the stored table into names, numbers and records, one tree request per
 * node, and keeps nothing between calls. ReadNames checks the table's shape as it goes; the item
 * readers build a path from an item number and a leaf. A failed read is passed up beside a value
 * that means nothing, so callers must look at the result first.
 */
#include "login/tree_reads.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>
#include <unordered_set>

#include "support/decimal.hpp"

namespace wto::login {

// Items are numbered from 1, so a match at position 0 gives 1 and 0 is free to mean not found.
int Names::Find(const char* name) const {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return static_cast<int>(i) + 1;
  }
  return 0;
}

Read ReadNames(Names* out) {
  out->names.clear();
  out->regular = true;
  char text[1024];
  const Read count_read = tree::GetNode(schema::kCountPath, sizeof text, text);
  if (count_read != Read::kFound) return count_read;
  const std::optional<std::int32_t> count = PrintedInt32(text);
  // Irregular until every check below has passed: an early kFound return then leaves only the
  // names read before the fault.
  out->regular = false;
  if (!count || *count < 1) return Read::kFound;
  // The count is whatever the tree says; the cap keeps a huge one from reserving memory before a
  // single name is read.
  out->names.reserve(static_cast<std::size_t>(std::min(*count, 4096)));
  for (int index = 1; index <= *count; ++index) {
    char name[kNameRead];
    switch (tree::GetNode(schema::ItemPath(index, schema::kName).c_str(), sizeof name, name)) {
      case Read::kFound: break;
      case Read::kMissing: return Read::kFound;  // a gap, or a count past the items
      case Read::kFailed: return Read::kFailed;
    }
    if (std::strlen(name) >= sizeof(wto_node::name)) return Read::kFound;
    out->names.emplace_back(name);
  }
  // The views point into out->names, which must not grow from here on.
  std::unordered_set<std::string_view> seen;
  seen.reserve(out->names.size());
  for (const std::string& name : out->names) {
    if (!seen.insert(name).second) return Read::kFound;  // two records with one name
  }
  out->regular = true;
  return Read::kFound;
}

Read ReadCount(std::int32_t* count) {
  char text[1024];
  const Read read = tree::GetNode(schema::kCountPath, sizeof text, text);
  *count = read == Read::kFound ? DecimalInt32(text) : 0;
  return read;
}

Read ReadText(int index, const char* leaf, char* buf, int len) {
  return tree::GetNode(schema::ItemPath(index, leaf).c_str(), len, buf);
}

Read ReadNumber(int index, const char* leaf, std::int32_t* value, bool* exact) {
  char text[1024];
  const Read read = ReadText(index, leaf, text, sizeof text);
  *value = read == Read::kFound ? DecimalInt32(text) : 0;
  // A missing number gives 0 but is not exact, as no text "0" is there.
  if (exact != nullptr) *exact = read == Read::kFound && PrintedInt32(text).has_value();
  return read;
}

Read ReadLeaves(int index, wto_node* record) {
  const bool delivered = ReadText(index, schema::kIp, record->wto_ip, sizeof record->wto_ip) != Read::kFailed &&
                         ReadNumber(index, schema::kTime, &record->wto_time) != Read::kFailed &&
                         ReadNumber(index, schema::kLogin, &record->wto_login) != Read::kFailed;
  return delivered ? Read::kFound : Read::kFailed;
}

Read ReadItem(int index, wto_node* record) {
  std::memset(record, 0, sizeof *record);
  const Read name = ReadText(index, schema::kName, record->name, sizeof record->name);
  if (name != Read::kFound) return name;
  return ReadLeaves(index, record);
}

}  // namespace wto::login
