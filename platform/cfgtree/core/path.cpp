/*
 * Checks node paths and splits them into segments. PathProblem cuts a path at its slashes and
 * passes each piece to SegmentProblem, which in turn uses the UTF-8 decoder. PathSegments checks
 * nothing and skips runs of slashes, so a path should pass PathProblem before it is walked.
 */
#include "core/path.hpp"

namespace cfgtree {
namespace {

const char* SegmentProblem(std::string_view name) {
  if (name.empty()) return "empty segment";
  if (name.size() > kMaxSegment) return "segment longer than 255 bytes";
  if (name == "." || name == "..") return "segment \".\" or \"..\"";
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f) return "control character in a segment";
  }
  return ValidUtf8(name) ? nullptr : "segment not valid UTF-8";
}

}  // namespace

// The caller must pass at < text.size(), since the first byte is read unchecked. *cp is written
// only on success.
std::size_t Utf8Sequence(std::string_view text, std::size_t at, char32_t* cp) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + at;
  const std::size_t left = text.size() - at;
  const unsigned char c = *p;
  if (c < 0x80) {
    *cp = c;
    return 1;
  }
  std::size_t extra = 0;
  char32_t value = 0;
  char32_t min = 0;
  // Lead bytes 0xc0 and 0xc1 could only start overlong forms of ASCII, so two-byte sequences begin
  // at 0xc2.
  if (c >= 0xc2 && c <= 0xdf) {
    extra = 1, value = c & 0x1f, min = 0x80;
  } else if (c >= 0xe0 && c <= 0xef) {
    extra = 2, value = c & 0x0f, min = 0x800;
  } else if (c >= 0xf0 && c <= 0xf4) {
    extra = 3, value = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // left counts the lead byte too: a three-byte sequence has extra 2 and needs left of at least 3.
  if (left <= extra) return 0;
  for (std::size_t i = 1; i <= extra; ++i) {
    if ((p[i] & 0xc0) != 0x80) return 0;
    value = (value << 6) | (p[i] & 0x3f);
  }
  // The lead byte alone does not settle the range: e0 80 80 decodes to 0, under the minimum 0x800,
  // and f4 90 80 80 to 0x110000, past the last code point.
  if (value < min || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) return 0;
  *cp = value;
  return extra + 1;
}

bool ValidUtf8(std::string_view text) {
  char32_t cp = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = Utf8Sequence(text, i, &cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// The slash is tested here because SegmentProblem otherwise gets pieces already cut at slashes and
// does not look for one.
bool ValidSegment(std::string_view name) { return name.find('/') == std::string_view::npos && !SegmentProblem(name); }

bool PathSegments::Next(std::string_view* segment) {
  while (!rest_.empty() && rest_.front() == '/') rest_.remove_prefix(1);
  if (rest_.empty()) return false;
  const auto slash = rest_.find('/');
  *segment = rest_.substr(0, slash);
  rest_.remove_prefix(slash == std::string_view::npos ? rest_.size() : slash);
  return true;
}

const char* PathProblem(std::string_view path, std::size_t* depth) {
  if (path.empty()) return "empty path";
  std::size_t n = 0;
  if (path != "/") {
    std::string_view rest = path;
    // Only one slash is dropped at each end, so "//a" still starts with an empty segment and is
    // refused, as is "//".
    if (rest.front() == '/') rest.remove_prefix(1);
    if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    for (;;) {
      const auto slash = rest.find('/');
      if (const char* problem = SegmentProblem(rest.substr(0, slash))) return problem;
      if (++n > kMaxDepth) return "deeper than 256 levels";
      if (slash == std::string_view::npos) break;
      rest.remove_prefix(slash + 1);
    }
  }
  if (depth != nullptr) *depth = n;
  return nullptr;
}

}  // namespace cfgtree
