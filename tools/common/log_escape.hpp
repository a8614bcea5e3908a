// Outside text (user and host names, form fields) made fit for one line of
// a program's log: printable ASCII kept, every other byte replaced, and cut
// after a number of bytes (marked "..."), so a crafted name can neither
// forge or split a line nor flood the log.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace wto::programs {

enum class Replace {
  kQuestionMark,  // each other byte as '?' (pam_wto's lines)
  kHex,           // each other byte, and '\', as \xHH: the text can be told back (the web admin's)
};

std::string EscapeForLog(std::string_view text, std::size_t max_bytes, Replace how);

}  // namespace wto::programs
