#include "login/scan.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_set>

#include "login/store.hpp"
#include "login/writes.hpp"
#include "wto.h"

namespace wto::login {
namespace {

// Longer than any name the table holds: a longer one in the tree would be
// cut by the load, which then stores it cut.
constexpr int kNameRead = 256;

}  // namespace

int Names::Find(const char* name) const {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return static_cast<int>(i) + 1;
  }
  return 0;
}

Scan ScanNames(Names* out) {
  out->names.clear();
#ifdef WTO_WHOLE_TABLE_ONLY
  // The bench's reference build: every operation the whole-table way.
  return Scan::kIrregular;
#endif
  char text[1024];
  const int rc = wto_xml_get_str(wto::schema::kCountPath, sizeof text, text);
  if (rc == -ENOENT) return Scan::kRegular;
  if (rc != 0) return Scan::kFailed;
  const long count = std::strtol(text, nullptr, 10);
  if (count < 1 || count > INT32_MAX || std::to_string(count) != text) return Scan::kIrregular;
  std::unordered_set<std::string_view> seen;
  out->names.reserve(static_cast<std::size_t>(count < 4096 ? count : 4096));
  for (int index = 1; index <= count; ++index) {
    char name[kNameRead];
    const int got = wto_xml_get_str(ItemPath(index, wto::schema::kName).c_str(), sizeof name, name);
    if (got == -ENOENT) return Scan::kIrregular;  // a gap, or a count past the items
    if (got != 0) return Scan::kFailed;
    if (std::strlen(name) >= sizeof(wto_node::name)) return Scan::kIrregular;
    out->names.emplace_back(name);
  }
  seen.reserve(out->names.size());
  for (const std::string& name : out->names) {
    if (!seen.insert(name).second) return Scan::kIrregular;  // two records with one name
  }
  return Scan::kRegular;
}

bool RemovalWrites(const Names& names, const std::vector<bool>& gone, Writes* writes, Writes* undo) {
  const int count = names.Count();
  int target = 1;
  while (target <= count && !gone[static_cast<std::size_t>(target - 1)]) ++target;
  if (target > count) return true;  // nothing to remove
  int survivors = 0;
  for (const bool removed : gone) survivors += removed ? 0 : 1;
  // When none is left, one delete does it: made or not, nothing to undo.
  if (survivors == 0) undo = nullptr;
  // Every item from the first removed on, as it is: the survivors' leaves
  // for their moves, and all of them for the undo.
  std::vector<wto_node> before(static_cast<std::size_t>(count - target + 1));
  for (int index = target; index <= count; ++index) {
    const bool removed = gone[static_cast<std::size_t>(index - 1)];
    if (removed && undo == nullptr) continue;
    if (!ReadLeaves(index, &before[static_cast<std::size_t>(index - target)])) return false;
  }
  const int first = target;
  for (int index = target + 1; index <= count; ++index) {
    if (gone[static_cast<std::size_t>(index - 1)]) continue;
    AppendRecord(writes, target, names.names[static_cast<std::size_t>(index - 1)].c_str(),
                 before[static_cast<std::size_t>(index - first)]);
    ++target;
  }
  const int left = target - 1;
  if (left == 0) {
    writes->push_back({Write::kDel, wto::schema::kRoot, ""});
  } else {
    for (int index = left + 1; index <= count; ++index)
      writes->push_back({Write::kDel, ItemPath(index), ""});
    writes->push_back({Write::kSet, wto::schema::kCountPath, std::to_string(left)});
  }
  if (undo != nullptr && left > 0) {
    // Every item the removal touched, and the count, back as they were.
    undo->clear();
    undo->push_back({Write::kSet, wto::schema::kCountPath, std::to_string(count)});
    for (int index = first; index <= count; ++index)
      AppendRecord(undo, index, names.names[static_cast<std::size_t>(index - 1)].c_str(),
                   before[static_cast<std::size_t>(index - first)]);
  }
  return true;
}

}  // namespace wto::login
