// The login table as the library hands it out: one locked snapshot
// (wto_getTable), never a change another process has half made.
#pragma once

#include <string>
#include <vector>

namespace webadmin {

struct LoginRecord {
  std::string name;
  std::string ip;
  long long idle_seconds = 0;  // now minus the stored last-activity stamp
  int login = 0;
};

// The first `limit` records, so that a huge table cannot make a page
// endless; none when the table cannot be read.
std::vector<LoginRecord> ReadLoginTable(int limit = 1000);

}  // namespace webadmin
