#pragma once

#include <optional>
#include <string>

namespace pam_wto {

// Whether the login table's tree answers: "/wto/count" read, or missing
// (an empty table). A stopped or broken daemon answers neither.
bool TableReadable();

// The address of the user's active record (login flag 1), read from the
// tree through the library's wrappers.
struct Recorded {
  bool read = false;                   // false: the tree did not answer
  std::optional<std::string> address;  // none: no active record of the user
};
Recorded ActiveRecordOf(const std::string& user);

}  // namespace pam_wto
