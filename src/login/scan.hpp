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
