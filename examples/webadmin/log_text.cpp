/*
 * Fixes the shared escaper's limit and style, so callers pass only text.
 */
#include "log_text.hpp"

#include "log_escape.hpp"

namespace webadmin {

std::string LogText(std::string_view text) {
  return wto::programs::EscapeForLog(text, 64, wto::programs::Replace::kHex);
}

}  // namespace webadmin
