/*
 * Turns arbitrary bytes into log-ready text of at most 131 bytes: 128 plus "...".
 */
#include "log_text.hpp"

namespace pam_wto {

std::string Printable(std::string_view text) {
  constexpr std::size_t kMax = 128;
  std::string out;
  for (const char c : text.substr(0, kMax)) out += c >= 0x20 && c < 0x7f ? c : '?';
  if (text.size() > kMax) out += "...";
  return out;
}

}  // namespace pam_wto
