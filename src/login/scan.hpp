// The first read of every operation: the count and every item's name, in
// order, so that an operation finds its record and then reads and writes
// only the nodes it needs instead of the whole table.
#pragma once

#include <string>
#include <vector>

namespace wto::login {

struct Names {
  std::vector<std::string> names;  // item i is names[i - 1]
  // The item of `name` (1..count), or 0.
  int Find(const char* name) const;
  int Count() const { return static_cast<int>(names.size()); }
};

enum class Scan {
  kRegular,    // what the library writes: no count (an empty table), or a count as "%d" writes it, 1 or more,
               // with a name for each item up to it, no two alike, none cut by the read limit
  kIrregular,  // anything else: the operation goes the whole-table way, which puts the tree right
  kFailed,     // the daemon did not deliver it: change nothing
};

Scan ScanNames(Names* out);

}  // namespace wto::login

#include "login/writes.hpp"

namespace wto::login {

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
bool RemovalWrites(const Names& names, const std::vector<bool>& gone, Writes* writes, Writes* undo = nullptr);
// The same for item `index` alone.
inline bool RemovalWrites(const Names& names, int index, Writes* writes, Writes* undo = nullptr) {
  std::vector<bool> gone(names.names.size(), false);
  gone[static_cast<std::size_t>(index - 1)] = true;
  return RemovalWrites(names, gone, writes, undo);
}

}  // namespace wto::login
