// remove_0D_0A: trailing white space and control characters off a text.
#include <cctype>
#include <cstring>

#include "wto.h"

namespace {

// The classic code passed the byte as a signed char; ctype functions are
// undefined for negative values other than EOF, so bytes >= 0x80 count as
// neither space nor control, as in the C locale.
bool Trailing(char byte) {
  const auto value = static_cast<signed char>(byte);
  if (value < 0) return false;
  return std::isspace(value) != 0 || std::iscntrl(value) != 0;
}

}  // namespace

extern "C" WTO_EXPORT void remove_0D_0A(char* text) {
  if (text == nullptr) return;
  for (std::size_t length = std::strlen(text); length > 0 && Trailing(text[length - 1]); --length) {
    text[length - 1] = '\0';
  }
}
