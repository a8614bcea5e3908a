// A copy of the whole table for a caller outside the library: read under
// the table lock, after a change left pending is completed, so it is the
// table as one change left it and never a store half made.
#include <cstdlib>
#include <cstring>

#include "login/c_boundary.hpp"
#include "login/operation.hpp"
#include "login/table.hpp"
#include "wto.h"

namespace {

int GetTable(wto_node** records, int* count) {
  if (records == nullptr || count == nullptr) return wto::login::kRefused;
  *records = nullptr;
  *count = 0;
  if (init_xml_daemon() != 0) return wto::login::kTreeFailed;
  wto_node* copy = nullptr;
  int copied = 0;
  const int rc = wto::login::WithLoadedTable([&] {
    if (p_wto_list->count == 0) return wto::login::kDone;
    // One allocation, so that one wto_freeTable frees it; the records are
    // linked in table order as well as laid out as an array.
    copy = static_cast<wto_node*>(std::calloc(static_cast<std::size_t>(p_wto_list->count), sizeof(wto_node)));
    if (copy == nullptr) return wto::login::kNoMemory;
    for (const wto_node* node = p_wto_list->head; node != nullptr; node = node->next, ++copied) {
      std::memcpy(&copy[copied], node, sizeof *node);
      copy[copied].next = nullptr;
      if (copied > 0) copy[copied - 1].next = &copy[copied];
    }
    return wto::login::kDone;
  });
  if (rc != wto::login::kDone) {
    std::free(copy);
    return rc;
  }
  *records = copy;
  *count = copied;
  return wto::login::kDone;
}

}  // namespace

extern "C" {

int wto_getTable(wto_node** records, int* count) {
  return wto::login::AtCBoundary(wto::login::kNoMemory, [&] { return GetTable(records, count); });
}

void wto_freeTable(wto_node* records) { std::free(records); }

}  // extern "C"
