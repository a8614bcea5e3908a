#include "support/login_table.hpp"

#include "login/schema.hpp"
#include "support/daemons.hpp"
#include "wto.h"

namespace bench {
namespace {

int filled = -1;

// Through the library's wrappers, which tell every copy of the table.
bool Put(const std::string& path, const std::string& value) { return wto_xml_set_str(path.c_str(), value.c_str()) == 0; }

}  // namespace

bool FillTable(int n) {
  if (filled == n) return true;
  filled = -1;
  if (wto_xml_del(wto::schema::kRootPath) != 0) return false;
  const std::string now = std::to_string(wto_get_uptime());
  if (n > 0 && !Put(wto::schema::kCountPath, std::to_string(n))) return false;
  for (int i = 1; i <= n; ++i) {
    using wto::schema::ItemPath;
    if (!Put(ItemPath(i, wto::schema::kName), UserName(i)) || !Put(ItemPath(i, wto::schema::kIp), UserAddress(i)) ||
        !Put(ItemPath(i, wto::schema::kTime), now) || !Put(ItemPath(i, wto::schema::kLogin), "1")) {
      return false;
    }
  }
  filled = n;
  return true;
}

void TableChanged() { filled = -1; }

}  // namespace bench
