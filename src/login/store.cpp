#include "login/store.hpp"

#include <cstdio>
#include <cstring>

#include "login/table.hpp"

namespace {

constexpr size_t kPathSize = 1024;

// Formats "/wto/item:<index>/<leaf>" into a cleared buffer.
const char* ItemPath(char (&path)[kPathSize], int index, const char* leaf) {
  std::memset(path, 0, sizeof path);
  std::snprintf(path, sizeof path, "/wto/item:%d/%s", index, leaf);
  return path;
}

}  // namespace

bool wto_readItem(int index, wto_node* record) {
  char path[kPathSize];
  std::memset(record, 0, sizeof *record);
  const bool found = wto_xml_get_str(ItemPath(path, index, "name"), sizeof record->name, record->name) == 0;
  wto_xml_get_str(ItemPath(path, index, "wto_ip"), sizeof record->wto_ip, record->wto_ip);
  record->wto_time = wto_xml_get_int(ItemPath(path, index, "wto_time"));
  record->wto_login = wto_xml_get_int(ItemPath(path, index, "wto_login"));
  return found;
}

void wto_loadList() {
  wto_clearList();
  const int count = wto_xml_get_int("/wto/count");
  for (int index = 1; index <= count; ++index) {
    wto_node record;
    const bool found = wto_readItem(index, &record);
    wto_appendNode(&record);  // drops a name already loaded
    // The store numbers items 1..count without gaps, so the first missing
    // one ends the table: a damaged count must not make us read up to 2^31
    // items (or keep asking a daemon that is gone).
    if (!found) break;
  }
}

void wto_storeList() {
  wto_xml_del("wto");
  const wto_list_t* list = p_wto_list;
  if (list->count == 0) return;
  wto_xml_set_int("/wto/count", list->count);
  char path[kPathSize];
  int index = 1;
  for (const wto_node* node = list->head; node != nullptr; node = node->next, ++index) {
    wto_xml_set_str(ItemPath(path, index, "name"), node->name);
    wto_xml_set_str(ItemPath(path, index, "wto_ip"), node->wto_ip);
    wto_xml_set_int(ItemPath(path, index, "wto_time"), node->wto_time);
    wto_xml_set_int(ItemPath(path, index, "wto_login"), node->wto_login);
  }
}
