#include "log_escape.hpp"

#include <cstdio>

namespace wto::programs {

std::string EscapeForLog(std::string_view text, std::size_t max_bytes, Replace how) {
  std::string out;
  for (const char byte : text.substr(0, max_bytes)) {
    const auto c = static_cast<unsigned char>(byte);
    const bool kept = c >= 0x20 && c < 0x7f && !(how == Replace::kHex && c == '\\');
    if (kept) {
      out += byte;
    } else if (how == Replace::kQuestionMark) {
      out += '?';
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  if (text.size() > max_bytes) out += "...";
  return out;
}

}  // namespace wto::programs
