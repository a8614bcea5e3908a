// The stored login table the login benchmarks run against: N users, all
// active, written straight into the private tree in the library's layout.
#pragma once

#include <string>

#include "users.hpp"

namespace bench {

// Index 1..N.
using wto::sandbox::UserAddress;
using wto::sandbox::UserName;

// Replaces the private tree's table with N active records stamped now;
// does nothing when the table was last filled with N records.
bool FillTable(int n);
// Forgets what FillTable() wrote (after a benchmark that changes the table).
void TableChanged();

}  // namespace bench
