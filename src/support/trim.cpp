// remove_0D_0A: trailing white space and control characters off a text.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "wto.h"

namespace {

// Each byte is classified as a signed char in the current locale. The C
// library classifies a negative char as the byte it stands for, except -1,
// which is EOF and neither; passing the byte's unsigned value gives that
// without handing ctype a negative argument. In the C locale, bytes >= 0x80
// are neither, so trimming stops there.
bool Trailing(char byte) {
  const auto value = static_cast<unsigned char>(byte);
  if (static_cast<signed char>(byte) == EOF) return false;
  return std::isspace(value) != 0 || std::iscntrl(value) != 0;
}

}  // namespace

extern "C" WTO_EXPORT void remove_0D_0A(char* text) {
  if (text == nullptr) return;
  for (std::size_t length = std::strlen(text); length > 0 && Trailing(text[length - 1]); --length) {
    text[length - 1] = '\0';
  }
}
