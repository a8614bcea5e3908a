#include "core/path.hpp"

namespace cfgtree {

bool ValidUtf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    std::size_t extra = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if (c >= 0xc2 && c <= 0xdf) {
      extra = 1, cp = c & 0x1f, min = 0x80;
    } else if (c >= 0xe0 && c <= 0xef) {
      extra = 2, cp = c & 0x0f, min = 0x800;
    } else if (c >= 0xf0 && c <= 0xf4) {
      extra = 3, cp = c & 0x07, min = 0x10000;
    } else {
      return false;
    }
    if (static_cast<std::size_t>(end - p) <= extra) return false;
    for (std::size_t i = 1; i <= extra; ++i) {
      if ((p[i] & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (p[i] & 0x3f);
    }
    if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    p += extra + 1;
  }
  return true;
}

bool ValidSegment(std::string_view name) {
  if (name.empty() || name.size() > kMaxSegment) return false;
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f || c == '/') return false;
  }
  return ValidUtf8(name);
}

bool PathSegments::Next(std::string_view* segment) {
  while (!rest_.empty() && rest_.front() == '/') rest_.remove_prefix(1);
  if (rest_.empty()) return false;
  const auto slash = rest_.find('/');
  *segment = rest_.substr(0, slash);
  rest_.remove_prefix(slash == std::string_view::npos ? rest_.size() : slash);
  return true;
}

bool ValidPath(std::string_view path, std::size_t* depth) {
  PathSegments segments(path);
  std::string_view segment;
  std::size_t n = 0;
  while (segments.Next(&segment)) {
    if (++n > kMaxDepth || !ValidSegment(segment)) return false;
  }
  if (depth != nullptr) *depth = n;
  return true;
}

}  // namespace cfgtree
