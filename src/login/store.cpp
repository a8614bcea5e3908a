#include "login/store.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "login/table.hpp"

namespace {

constexpr size_t kPathSize = 1024;

enum class Read { kFound, kMissing, kFailed };

Read Classify(int rc) { return rc == 0 ? Read::kFound : rc == -ENOENT ? Read::kMissing : Read::kFailed; }

// Formats "/wto/item:<index>/<leaf>" into a cleared buffer.
const char* ItemPath(char (&path)[kPathSize], int index, const char* leaf) {
  std::memset(path, 0, sizeof path);
  std::snprintf(path, sizeof path, "/wto/item:%d/%s", index, leaf);
  return path;
}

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
  char path[kPathSize];
  std::memset(record, 0, sizeof *record);
  const Read name = Classify(wto_xml_get_str(ItemPath(path, index, "name"), sizeof record->name, record->name));
  if (name != Read::kFound) return name;
  if (Classify(wto_xml_get_str(ItemPath(path, index, "wto_ip"), sizeof record->wto_ip, record->wto_ip)) ==
          Read::kFailed ||
      ReadNumberAt(ItemPath(path, index, "wto_time"), &record->wto_time) == Read::kFailed ||
      ReadNumberAt(ItemPath(path, index, "wto_login"), &record->wto_login) == Read::kFailed) {
    return Read::kFailed;
  }
  return Read::kFound;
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
  char path[kPathSize];
  return Classify(wto_xml_get_str(ItemPath(path, index, leaf), len, buf)) != Read::kFailed;
}

bool ReadNumber(int index, const char* leaf, int32_t* value) {
  char path[kPathSize];
  return ReadNumberAt(ItemPath(path, index, leaf), value) != Read::kFailed;
}

}  // namespace wto::login

bool wto_loadList() {
  wto_clearList();
  int32_t count = 0;
  return wto::login::ReadCount(&count) && wto::login::LoadItems(count, nullptr, nullptr);
}
