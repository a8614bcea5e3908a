// Reads of the stored login table (schema.hpp), node by node, each with the
// one result of every read of the private tree: found, missing, or failed
// (the daemon did not deliver it: nothing may be concluded from it).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "login/schema.hpp"
#include "tree/daemon_identity.hpp"
#include "wto.h"

namespace wto::login {

using tree::Read;

// Longer than any name the table holds: a longer one in the tree would be
// cut by the load, which then stores it cut.
inline constexpr int kNameRead = 256;

// The first read of every operation: the count and every item's name, in
// order, so that an operation finds its record and then reads and writes
// only the nodes it needs instead of the whole table.
struct Names {
  std::vector<std::string> names;  // item i is names[i - 1]
  // What the library writes: no count (an empty table), or a count as "%d"
  // writes it, 1 or more, with a name for each item up to it, no two
  // alike, none cut by the read limit. The operation on any other tree goes
  // the whole-table way, which puts the tree right.
  bool regular = true;

  // The item of `name` (1..count), or 0.
  int Find(const char* name) const;
  int Count() const { return static_cast<int>(names.size()); }
};

// Reads the names into *names: kMissing for a tree without a table, kFound
// when a count was read (names->regular tells its shape), kFailed when the
// daemon did not deliver them.
Read ReadNames(Names* names);

// The count as the load reads it (DecimalInt32; a missing count reads as 0).
Read ReadCount(std::int32_t* count);

// Leaf `leaf` of item `index` as the load reads it into a record: a missing
// text leaf reads as "", a missing number as 0. *exact, when asked, tells
// whether the number's text is the value as "%d" writes it.
Read ReadText(int index, const char* leaf, char* buf, int len);
Read ReadNumber(int index, const char* leaf, std::int32_t* value, bool* exact = nullptr);
// Address, stamp and flag of item `index` into *record; kFailed when one of
// them failed, else kFound.
Read ReadLeaves(int index, wto_node* record);
// Item `index` whole into a zeroed *record; kMissing when it has no name.
Read ReadItem(int index, wto_node* record);

}  // namespace wto::login
