#include "support/login_table.hpp"

#include "cfgtreec.h"
#include "login/schema.hpp"
#include "support/daemons.hpp"
#include "wto.h"

namespace bench {
namespace {

int filled = -1;

bool Put(const char* socket, const std::string& path, const std::string& value) {
  return cfgtreec_set(socket, 0, path.c_str(), value.c_str()) == 0;
}

}  // namespace

bool WriteRecords(const char* socket, int n, const std::string& stamp) {
  if (n > 0 && !Put(socket, wto::schema::kCountPath, std::to_string(n))) return false;
  for (int i = 1; i <= n; ++i) {
    using wto::schema::ItemPath;
    if (!Put(socket, ItemPath(i, wto::schema::kName), UserName(i)) ||
        !Put(socket, ItemPath(i, wto::schema::kIp), UserAddress(i)) ||
        !Put(socket, ItemPath(i, wto::schema::kTime), stamp) ||
        !Put(socket, ItemPath(i, wto::schema::kLogin), "1")) {
      return false;
    }
  }
  return true;
}

bool FillTable(int n) {
  if (filled == n) return true;
  filled = -1;
  // The delete goes through the library's wrapper, which puts every
  // process's copy of the table out of date; the records after it go
  // straight to the daemon, and no call reads the table in between.
  if (wto_xml_del(wto::schema::kRootPath) != 0) return false;
  if (!WriteRecords(kPrivateSocket, n, std::to_string(wto_get_uptime()))) return false;
  filled = n;
  return true;
}

void TableChanged() { filled = -1; }

}  // namespace bench
