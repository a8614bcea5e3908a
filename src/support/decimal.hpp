// A number node's text as the library reads it: base 10 the way strtol
// reads it (leading blanks, a sign, the digits up to the first other
// character; 0 without digits), held to the 32 bits of the table's fields.
#pragma once

#include <cstdint>
#include <cstdlib>

namespace wto {

// A value past the 32-bit range reads as the nearer end of it, as strtol
// itself gives it where long has 32 bits (armhf). Cutting a 64-bit long to
// 32 bits instead would keep its low bits (4294967297 would read as 1), and
// a device's result would depend on its CPU.
inline int32_t DecimalInt32(const char* text) noexcept {
  const long long value = std::strtoll(text, nullptr, 10);
  return value > INT32_MAX ? INT32_MAX : value < INT32_MIN ? INT32_MIN : static_cast<int32_t>(value);
}

}  // namespace wto
