#pragma once

#include <optional>
#include <string>

namespace pam_wto {

// The address of the user's active record (login flag 1), from a locked
// snapshot of the table.
struct Recorded {
  bool read = false;                   // false: the tree did not answer
  std::optional<std::string> address;  // none: no active record of the user
};
Recorded ActiveRecordOf(const std::string& user);

}  // namespace pam_wto
