// The stored login table the login benchmarks run against: N users, all
// active, written straight into the private tree in the library's layout.
#pragma once

#include <string>

namespace bench {

std::string UserName(int index);  // index 1..N
std::string UserIp(int index);

// Replaces the private tree's table with N active records stamped now;
// does nothing when the table was last filled with N records.
bool FillTable(int n);
// Forgets what FillTable() wrote (after a benchmark that changes the table).
void TableChanged();

}  // namespace bench
