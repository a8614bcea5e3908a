// A number node's text as the library reads it: base 10 the way strtol
// reads it (leading blanks, a sign, the digits up to the first other
// character; 0 without digits), held to the 32 bits of the table's fields;
// and whether a text is a number as the library writes it.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

namespace wto {

// A value past the 32-bit range reads as the nearer end of it, as strtol
// itself gives it where long has 32 bits (armhf). Cutting a 64-bit long to
// 32 bits instead would keep its low bits (4294967297 would read as 1), and
// a device's result would depend on its CPU. Read by hand rather than with
// strtol, so that the blanks skipped are the ASCII ones whatever locale the
// calling program set.
inline int32_t DecimalInt32(const char* text) noexcept {
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  constexpr int64_t kPastInt32 = int64_t{INT32_MAX} + 2;  // beyond either bound
  int64_t magnitude = 0;
  for (; *p >= '0' && *p <= '9'; ++p) magnitude = std::min<int64_t>(magnitude * 10 + (*p - '0'), kPastInt32);
  const int64_t value = negative ? -magnitude : magnitude;
  return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// The value of `text` when it is a number exactly as "%d" writes it: an
// optional minus, then digits without a leading zero ("0" alone, never
// "-0"), within 32 bits. Nothing for any other text.
inline std::optional<int32_t> PrintedInt32(std::string_view text) noexcept {
  const std::string_view digits = text.substr(text.starts_with('-') ? 1 : 0);
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
  if (digits.front() == '0' && (digits.size() > 1 || digits.size() != text.size())) return std::nullopt;
  int32_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

}  // namespace wto
