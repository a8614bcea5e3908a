#include "core/dump_size.hpp"

#include <algorithm>

namespace cfgtree {
namespace {

// Longest way one byte can be written: "&quot;" for a quote, "&#x1F;" for a
// control byte, "&amp;", "&lt;"; a byte of a multi-byte character at most
// three as part of a character reference ("&#xFFFE;" for three bytes).
std::size_t ByteBound(unsigned char c) {
  if (c == '"' || c == '\'' || c < 0x20 || c == 0x7f) return 6;
  if (c == '&') return 5;
  if (c == '<' || c == '>') return 4;
  if (c >= 0x80) return 3;
  return 1;
}

}  // namespace

std::size_t EncodedBound(std::string_view text) {
  std::size_t escaped = 0;
  for (const char c : text) escaped += ByteBound(static_cast<unsigned char>(c));
  const std::size_t base64 = (text.size() + 2) / 3 * 4;
  return std::max(escaped, base64);
}

std::size_t NodeDumpBound(std::string_view name, std::string_view text, std::size_t depth) {
  return 2 * EncodedBound(name) + EncodedBound(text) + 4 * depth + kNodeMarkup;
}

}  // namespace cfgtree
