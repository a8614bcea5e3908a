#include "login/store.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <string>
#include <vector>

#include "login/table.hpp"
#include "login/writes.hpp"
#include "support/decimal.hpp"
#include "tree/daemon_identity.hpp"

namespace {

// Every record the last load read, kept or not, with its item number: the
// table as it was, for the undo of a whole store and for the items of a
// change made without a record.
std::vector<std::pair<int, wto_node>> g_loaded;
bool g_loaded_whole = false;  // a load since ForgetLoaded read them all

enum class Read { kFound, kMissing, kFailed };

Read ReadAt(const char* path, int len, char* buf) {
  switch (wto::tree::GetNode(path, len, buf)) {
    case wto::tree::Node::kFound: return Read::kFound;
    case wto::tree::Node::kMissing: return Read::kMissing;
    case wto::tree::Node::kFailed: break;
  }
  return Read::kFailed;
}

// A number node as wto_xml_get_int reads it (missing reads as 0), but with
// the client's result kept.
Read ReadNumberAt(const char* path, int32_t* value) {
  char text[1024];
  const Read read = ReadAt(path, sizeof text, text);
  *value = read == Read::kFound ? wto::DecimalInt32(text) : 0;
  return read;
}

// Reads item `index` into a zeroed *record (missing leaves stay empty or
// zero). kMissing when the item has no name node.
Read ReadItem(int index, wto_node* record) {
  std::memset(record, 0, sizeof *record);
  const Read name =
      ReadAt(wto::login::ItemPath(index, wto::schema::kName).c_str(), sizeof record->name, record->name);
  if (name != Read::kFound) return name;
  return wto::login::ReadLeaves(index, record) ? Read::kFound : Read::kFailed;
}

}  // namespace

namespace wto::login {

bool LoadItems(int32_t count, KeepRecord keep, const void* context) {
  g_loaded.clear();
  g_loaded_whole = false;
  for (int index = 1; index <= count; ++index) {
    wto_node record;
    switch (ReadItem(index, &record)) {
      // The store numbers items 1..count without gaps, so the first missing
      // one ends the table: a damaged count must not make us read up to
      // 2^31 items.
      case Read::kMissing: g_loaded_whole = true; return true;
      case Read::kFailed: wto_clearList(); g_loaded.clear(); return false;
      case Read::kFound: break;
    }
    g_loaded.emplace_back(index, record);
    // wto_appendNode drops a name already loaded.
    if ((keep == nullptr || keep(record, context)) && !wto_appendNode(&record)) {
      wto_clearList();
      return false;
    }
  }
  g_loaded_whole = true;
  return true;
}

bool ReadCount(int32_t* count) {
  char text[1024];
  const Read read = ReadAt(wto::schema::kCountPath, sizeof text, text);
  *count = read == Read::kFound ? CountFromText(text) : 0;
  return read != Read::kFailed;
}

int32_t CountFromText(const char* text) { return wto::DecimalInt32(text); }

void ForgetLoaded() {
  g_loaded.clear();
  g_loaded_whole = false;
}

bool LoadedTableWrites(Writes* writes) {
  if (!g_loaded_whole) return false;
  writes->assign({{Write::kDel, wto::schema::kRoot, ""}});
  if (g_loaded.empty()) return true;
  writes->reserve(2 + 4 * g_loaded.size());
  writes->push_back({Write::kSet, wto::schema::kCountPath, std::to_string(g_loaded.size())});
  int index = 1;
  for (const auto& loaded : g_loaded) AppendRecord(writes, index++, loaded.second.name, loaded.second);
  return true;
}

std::vector<int> LoadedItemsNotIn(const wto_list_t& table) {
  std::vector<int> items;
  for (const auto& [index, record] : g_loaded) {
    bool kept = false;
    for (const wto_node* node = table.head; node != nullptr && !kept; node = node->next)
      kept = std::strcmp(node->name, record.name) == 0;
    if (!kept) items.push_back(index);
  }
  return items;
}

bool ReadText(int index, const char* leaf, char* buf, int len) {
  return ReadAt(ItemPath(index, leaf).c_str(), len, buf) != Read::kFailed;
}

bool ReadNumber(int index, const char* leaf, int32_t* value) {
  return ReadNumberAt(ItemPath(index, leaf).c_str(), value) != Read::kFailed;
}

bool ReadLeaves(int index, wto_node* record) {
  return ReadText(index, wto::schema::kIp, record->wto_ip, sizeof record->wto_ip) &&
         ReadNumber(index, wto::schema::kTime, &record->wto_time) && ReadNumber(index, wto::schema::kLogin, &record->wto_login);
}

}  // namespace wto::login

bool wto_loadList() {
  wto_clearList();
  int32_t count = 0;
  return wto::login::ReadCount(&count) && wto::login::LoadItems(count, nullptr, nullptr);
}
