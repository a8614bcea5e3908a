#include "login/store.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "login/table.hpp"
#include "login/writes.hpp"

namespace {

enum class Read { kFound, kMissing, kFailed };

Read Classify(int rc) { return rc == 0 ? Read::kFound : rc == -ENOENT ? Read::kMissing : Read::kFailed; }

// A number node as wto_xml_get_int reads it (missing reads as 0), but with
// the client's result kept.
Read ReadNumberAt(const char* path, int32_t* value) {
  char text[1024];
  const Read read = Classify(wto_xml_get_str(path, sizeof text, text));
  *value = read == Read::kFound ? static_cast<int32_t>(std::strtol(text, nullptr, 10)) : 0;
  return read;
}

// Reads item `index` into a zeroed *record (missing leaves stay empty or
// zero). kMissing when the item has no name node.
Read ReadItem(int index, wto_node* record) {
  std::memset(record, 0, sizeof *record);
  const Read name = Classify(
      wto_xml_get_str(wto::login::ItemPath(index, "name").c_str(), sizeof record->name, record->name));
  if (name != Read::kFound) return name;
  return wto::login::ReadLeaves(index, record) ? Read::kFound : Read::kFailed;
}

}  // namespace

namespace wto::login {

bool LoadItems(int32_t count, KeepRecord keep, const void* context) {
  for (int index = 1; index <= count; ++index) {
    wto_node record;
    switch (ReadItem(index, &record)) {
      // The store numbers items 1..count without gaps, so the first missing
      // one ends the table: a damaged count must not make us read up to
      // 2^31 items.
      case Read::kMissing: return true;
      case Read::kFailed: wto_clearList(); return false;
      case Read::kFound: break;
    }
    // wto_appendNode drops a name already loaded.
    if ((keep == nullptr || keep(record, context)) && !wto_appendNode(&record)) {
      wto_clearList();
      return false;
    }
  }
  return true;
}

bool ReadCount(int32_t* count) { return ReadNumberAt("/wto/count", count) != Read::kFailed; }

bool ReadText(int index, const char* leaf, char* buf, int len) {
  return Classify(wto_xml_get_str(ItemPath(index, leaf).c_str(), len, buf)) != Read::kFailed;
}

bool ReadNumber(int index, const char* leaf, int32_t* value) {
  return ReadNumberAt(ItemPath(index, leaf).c_str(), value) != Read::kFailed;
}

bool ReadLeaves(int index, wto_node* record) {
  return ReadText(index, "wto_ip", record->wto_ip, sizeof record->wto_ip) &&
         ReadNumber(index, "wto_time", &record->wto_time) && ReadNumber(index, "wto_login", &record->wto_login);
}

}  // namespace wto::login

bool wto_loadList() {
  wto_clearList();
  int32_t count = 0;
  return wto::login::ReadCount(&count) && wto::login::LoadItems(count, nullptr, nullptr);
}
