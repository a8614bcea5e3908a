// The login table as the library stores it in its private tree: /wto/count
// and, for N = 1..count, /wto/item:N/{name,wto_ip,wto_time,wto_login}.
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

// Reads every record through the library's wto_xml_* calls. A count beyond
// `limit` is read as `limit`, so a damaged tree cannot make a page endless.
std::vector<LoginRecord> ReadLoginTable(int limit = 1000);

}  // namespace webadmin
