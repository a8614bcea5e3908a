// The user's record as the table holds it, for the account check when the
// check's answer does not say where the record is from (see Account). Read
// from a locked snapshot, never a table half stored.
#include "recorded_address.hpp"

#include <memory>

#include "wto.h"

namespace pam_wto {
namespace {

struct FreeTable {
  void operator()(wto_node* records) const { wto_freeTable(records); }
};

struct Snapshot {
  std::unique_ptr<wto_node, FreeTable> records;
  int count = 0;
  bool read = false;
};

Snapshot TakeSnapshot() {
  Snapshot s;
  wto_node* records = nullptr;
  s.read = wto_getTable(&records, &s.count) == 0;
  s.records.reset(records);
  return s;
}

}  // namespace

Recorded ActiveRecordOf(const std::string& user) {
  const Snapshot s = TakeSnapshot();
  if (!s.read) return {false, std::nullopt};
  // The library looks at the first record of a name only; so does this.
  for (int i = 0; i < s.count; ++i) {
    const wto_node& record = s.records.get()[i];
    if (user != record.name) continue;
    return {true, record.wto_login == 1 ? std::optional<std::string>(record.wto_ip) : std::nullopt};
  }
  return {true, std::nullopt};
}

}  // namespace pam_wto
