// Text from PAM's callers (user and host names) made safe for a log line.
#pragma once

#include <string>
#include <string_view>

#include "log_escape.hpp"

namespace pam_wto {

// At most 128 bytes of `text`, each byte outside printable ASCII given as
// '?', so a name cannot forge or split a log line.
inline std::string Printable(std::string_view text) {
  return wto::programs::EscapeForLog(text, 128, wto::programs::Replace::kQuestionMark);
}

}  // namespace pam_wto
