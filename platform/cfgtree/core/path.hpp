// Node paths: segments separated by single slashes, with an optional slash at
// either end, so "/a/b", "a/b" and "/a/b/" name the same node; "/" alone names
// the root. Empty, "." and ".." segments, and the empty path, are malformed:
// they would make one node reachable under several spellings, or none.
#pragma once

#include <cstddef>
#include <string_view>

namespace cfgtree {

inline constexpr std::size_t kMaxSegment = 255;
inline constexpr std::size_t kMaxDepth = 256;

// A name is a valid segment: 1..255 bytes of valid UTF-8 without control
// bytes (< 0x20, 0x7f) and without '/', and neither "." nor "..".
bool ValidSegment(std::string_view name);

// Walks the segments of a valid path.
class PathSegments {
 public:
  explicit PathSegments(std::string_view path) : rest_(path) {}
  // Sets *segment to the next one; false at the end.
  bool Next(std::string_view* segment);

 private:
  std::string_view rest_;
};

// Why the path is malformed ("empty segment", ...), or nullptr when it is a
// valid path of at most kMaxDepth segments; then sets *depth.
const char* PathProblem(std::string_view path, std::size_t* depth = nullptr);

inline bool ValidPath(std::string_view path, std::size_t* depth = nullptr) {
  return PathProblem(path, depth) == nullptr;
}

// Valid UTF-8 (no overlong forms, surrogates or code points past U+10FFFF).
bool ValidUtf8(std::string_view text);

// The length of the UTF-8 sequence at text[at] and its code point in *cp,
// or 0 when no valid sequence starts there.
std::size_t Utf8Sequence(std::string_view text, std::size_t at, char32_t* cp);

}  // namespace cfgtree
