// Node paths: slash-separated segments; empty segments are ignored, so "/a/b",
// "a/b" and "a//b/" name the same node and "" or "/" names the root.
#pragma once

#include <cstddef>
#include <string_view>

namespace cfgtree {

inline constexpr std::size_t kMaxSegment = 255;
inline constexpr std::size_t kMaxDepth = 256;

// A name is a valid segment: 1..255 bytes of valid UTF-8 without control
// bytes (< 0x20, 0x7f) and without '/'.
bool ValidSegment(std::string_view name);

// Walks the non-empty segments of a path.
class PathSegments {
 public:
  explicit PathSegments(std::string_view path) : rest_(path) {}
  // Sets *segment to the next one; false at the end.
  bool Next(std::string_view* segment);

 private:
  std::string_view rest_;
};

// Every segment valid and at most kMaxDepth of them; sets *depth.
bool ValidPath(std::string_view path, std::size_t* depth = nullptr);

// Valid UTF-8 (no overlong forms, surrogates or code points past U+10FFFF).
bool ValidUtf8(std::string_view text);

}  // namespace cfgtree
