#include "support/login_table.hpp"

#include "cfgtreec.h"
#include "support/daemons.hpp"
#include "wto.h"

namespace bench {
namespace {

int filled = -1;

bool Put(const std::string& path, const std::string& value) {
  return cfgtreec_set(kPrivateSocket, 0, path.c_str(), value.c_str()) == 0;
}

}  // namespace

bool FillTable(int n) {
  if (filled == n) return true;
  filled = -1;
  if (cfgtreec_del(kPrivateSocket, 0, "/wto") != 0) return false;
  const std::string now = std::to_string(wto_get_uptime());
  if (n > 0 && !Put("/wto/count", std::to_string(n))) return false;
  for (int i = 1; i <= n; ++i) {
    const std::string item = "/wto/item:" + std::to_string(i) + "/";
    if (!Put(item + "name", UserName(i)) || !Put(item + "wto_ip", UserAddress(i)) || !Put(item + "wto_time", now) ||
        !Put(item + "wto_login", "1")) {
      return false;
    }
  }
  filled = n;
  return true;
}

void TableChanged() { filled = -1; }

}  // namespace bench
