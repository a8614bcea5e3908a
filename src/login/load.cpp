/*
 * Copies the tree's login records, item by item, into the shared in-memory list and into read_.
 * The list gets only the accepted records, while read_ keeps all of them, so the undo and the
 * ended items can be worked out later. A failed load empties both.
 */
#include "login/load.hpp"

#include <cstring>
#include <new>

#include "login/table.hpp"
#include "login/tree_reads.hpp"

namespace wto::login {

void Load::Forget() {
  wto_clearList();
  read_.clear();
  whole_ = false;
}

Read Load::All() {
  std::int32_t count = 0;
  const Read read = ReadCount(&count);
  if (read == Read::kFailed) {
    Forget();
    return read;
  }
  // A missing table still passes through Items, which empties the old list; its kMissing is then
  // returned.
  const Read items = Items(count);
  return items == Read::kFailed ? items : read;
}

Read Load::Items(std::int32_t count, KeepRecord keep, const void* context) {
  Forget();
  for (int index = 1; index <= count; ++index) {
    wto_node record;
    switch (ReadItem(index, &record)) {
      // The store numbers items 1..count without gaps, so the first missing
      // one ends the table: a damaged count must not make us read up to
      // 2^31 items.
      case Read::kMissing: whole_ = true; return Read::kFound;
      case Read::kFailed: Forget(); return Read::kFailed;
      case Read::kFound: break;
    }
    // Kept before the filter runs, since the undo must also restore rejected records.
    read_.emplace_back(index, record);
    // wto_appendNode drops a name already loaded.
    if ((keep == nullptr || keep(record, context)) && !wto_appendNode(&record)) {
      Forget();
      throw std::bad_alloc();
    }
  }
  whole_ = true;
  return Read::kFound;
}

Writes Load::StoreAsRead() const {
  // The delete comes first, or it would remove the sets after it. Three records reserve 2 + 4 * 3
  // = 14 requests.
  Writes writes{{Write::kDel, schema::kRoot, ""}};
  if (read_.empty()) return writes;
  writes.reserve(2 + 4 * read_.size());
  writes.push_back({Write::kSet, schema::kCountPath, std::to_string(read_.size())});
  int index = 1;
  for (const auto& [item, record] : read_) AppendRecord(&writes, index++, record.name, record);
  return writes;
}

std::vector<int> Load::ItemsNotIn(const wto_list_t& table) const {
  std::vector<int> items;
  // Matches by name: items a, b, c against a table of a, c give {2}.
  for (const auto& [index, record] : read_) {
    bool kept = false;
    for (const wto_node* node = table.head; node != nullptr && !kept; node = node->next)
      kept = std::strcmp(node->name, record.name) == 0;
    if (!kept) items.push_back(index);
  }
  return items;
}

}  // namespace wto::login

bool wto_loadList() {
  try {
    return wto::login::Load().All() != wto::login::Read::kFailed;
  } catch (const std::bad_alloc&) {
    return false;
  }
}
