#include "login/writes.hpp"

namespace wto::login {

void AppendRecord(Writes* writes, int index, const char* name, const wto_node& leaves) {
  writes->push_back({Write::kSet, ItemPath(index, wto::schema::kName), name});
  writes->push_back({Write::kSet, ItemPath(index, wto::schema::kIp), leaves.wto_ip});
  writes->push_back({Write::kSet, ItemPath(index, wto::schema::kTime), std::to_string(leaves.wto_time)});
  writes->push_back({Write::kSet, ItemPath(index, wto::schema::kLogin), std::to_string(leaves.wto_login)});
}

Writes TableWrites(const wto_list_t& table) {
  Writes writes{{Write::kDel, wto::schema::kRoot, ""}};
  if (table.count == 0) return writes;
  writes.reserve(2 + 4 * static_cast<std::size_t>(table.count));
  writes.push_back({Write::kSet, wto::schema::kCountPath, std::to_string(table.count)});
  int index = 1;
  for (const wto_node* node = table.head; node != nullptr; node = node->next, ++index) {
    AppendRecord(&writes, index, node->name, *node);
  }
  return writes;
}

int Execute(const Writes& writes) {
  for (const Write& write : writes) {
    const int rc = write.kind == Write::kDel ? wto_xml_del(write.path.c_str())
                                             : wto_xml_set_str(write.path.c_str(), write.value.c_str());
    if (rc != 0) return rc;
  }
  return 0;
}

}  // namespace wto::login
