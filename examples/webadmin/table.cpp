#include "table.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "wto.h"

namespace webadmin {
namespace {

std::string Path(int index, std::string_view leaf) {
  return "/wto/item:" + std::to_string(index) + "/" + std::string(leaf);
}

std::string ReadText(const std::string& path, int size) {
  std::array<char, 256> buf{};
  if (wto_xml_get_str(path.c_str(), std::min<int>(size, buf.size()), buf.data()) != 0) return {};
  return buf.data();
}

}  // namespace

std::vector<LoginRecord> ReadLoginTable(int limit) {
  std::vector<LoginRecord> records;
  if (init_xml_daemon() != 0) return records;
  const int count = std::min(wto_xml_get_int("/wto/count"), limit);
  const long long now = wto_get_uptime();
  for (int i = 1; i <= count; ++i) {
    LoginRecord r;
    r.name = ReadText(Path(i, "name"), sizeof(wto_node::name));
    r.ip = ReadText(Path(i, "wto_ip"), sizeof(wto_node::wto_ip));
    r.idle_seconds = now - wto_xml_get_int(Path(i, "wto_time").c_str());
    r.login = wto_xml_get_int(Path(i, "wto_login").c_str());
    records.push_back(std::move(r));
  }
  return records;
}

}  // namespace webadmin
