// A change of the stored table as the requests that make it: sets and
// deletes, each of which can be repeated with the same effect, so a list
// that stopped part way is completed by running all of it again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "login/schema.hpp"
#include "login/tree_reads.hpp"
#include "wto.h"

namespace wto::login {

struct Write {
  enum Kind : std::uint8_t { kSet = 1, kDel = 2 };
  Kind kind = kSet;
  std::string path;
  std::string value;  // of a set
};
using Writes = std::vector<Write>;

using schema::ItemPath;

// Appends the four sets that store a record as item `index`: name, address,
// stamp and flag, in that order.
void AppendRecord(Writes* writes, int index, const char* name, const wto_node& leaves);

// The whole store of `table`: delete "wto", then the count and every
// record numbered from 1 (nothing more for an empty table).
Writes TableWrites(const wto_list_t& table);

// The writes that remove the items marked in `gone` (gone[i - 1] for item
// i) and number the others from 1 in their order, as the whole store leaves
// them: the survivors after the first removed item move down (their leaves
// are read for it), the items past the new end are deleted and the count is
// set; when none is left, "wto" is deleted. False when a read failed.
//
// A removal costs O(N): every record after the first removed one is read
// and written one place down (4 sets), so that the order of the table, and
// with it every listing, stays as the whole store leaves it. Its intent
// record holds those sets and, in *undo when asked, the sets that put every
// touched item and the count back (the removed items' leaves are read for
// it): 270 KiB for the first of 1000 users.
//
// `read` gives the leaves of an item instead of the tree (ReadLeaves when
// null): the widest leaves an item can have make the largest record the
// removal can take.
using LeafReader = Read (*)(int index, wto_node* leaves);
bool RemovalWrites(const Names& names, const std::vector<bool>& gone, Writes* writes, Writes* undo = nullptr,
                   LeafReader read = nullptr);
// The same for item `index` alone.
inline bool RemovalWrites(const Names& names, int index, Writes* writes, Writes* undo = nullptr) {
  std::vector<bool> gone(names.names.size(), false);
  gone[static_cast<std::size_t>(index - 1)] = true;
  return RemovalWrites(names, gone, writes, undo);
}

}  // namespace wto::login
