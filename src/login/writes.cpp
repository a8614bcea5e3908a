/*
 * Builds the request lists that store a whole table or take items out of one; sending them is left
 * to the caller. Item numbers run from 1 without gaps, so a removal moves later records down over
 * the freed numbers, then deletes the tail and lowers the count. The requests depend on their
 * order.
 */
#include "login/writes.hpp"

namespace wto::login {

// The name comes apart from the leaves because records filled by ReadLeaves carry none.
void AppendRecord(Writes* writes, int index, const char* name, const wto_node& leaves) {
  writes->push_back({Write::kSet, ItemPath(index, wto::schema::kName), name});
  writes->push_back({Write::kSet, ItemPath(index, wto::schema::kIp), leaves.wto_ip});
  writes->push_back({Write::kSet, ItemPath(index, wto::schema::kTime), std::to_string(leaves.wto_time)});
  writes->push_back({Write::kSet, ItemPath(index, wto::schema::kLogin), std::to_string(leaves.wto_login)});
}

Writes TableWrites(const wto_list_t& table) {
  // The delete goes first, so no item of a longer earlier table outlives the store.
  Writes writes{{Write::kDel, wto::schema::kRoot, ""}};
  if (table.count == 0) return writes;
  writes.reserve(2 + 4 * static_cast<std::size_t>(table.count));
  writes.push_back({Write::kSet, wto::schema::kCountPath, std::to_string(table.count)});
  int index = 1;
  for (const wto_node* node = table.head; node != nullptr; node = node->next, ++index) {
    AppendRecord(&writes, index, node->name, *node);
  }
  return writes;
}

// `gone` holds one flag per name. With four items and only item 2 gone, items 3 and 4 are written
// over 2 and 3, item 4 is deleted and the count becomes 3. The undo sets the count to 4 and items
// 2 to 4 as read. A failed read returns before either list is touched.
bool RemovalWrites(const Names& names, const std::vector<bool>& gone, Writes* writes, Writes* undo,
                   LeafReader read) {
  if (read == nullptr) read = ReadLeaves;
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
    // Without an undo a removed item's leaves are never used: the move loop skips it too, so its
    // slot stays zeroed.
    if (removed && undo == nullptr) continue;
    if (read(index, &before[static_cast<std::size_t>(index - target)]) == Read::kFailed) return false;
  }
  const int first = target;
  for (int index = target + 1; index <= count; ++index) {
    if (gone[static_cast<std::size_t>(index - 1)]) continue;
    AppendRecord(writes, target, names.names[static_cast<std::size_t>(index - 1)].c_str(),
                 before[static_cast<std::size_t>(index - first)]);
    ++target;
  }
  // `target` is the next free number, one past the last survivor.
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
