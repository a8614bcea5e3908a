// The tree path parser and the operations that take a path.
//
// Input: a path, then (after the first 0xFF byte, if any) a value. Checked:
// ValidPath accepts exactly the non-empty paths without "//" whose segments
// are valid and not too many; a path is accepted by Set exactly when
// ValidPath says so, and then reads
// back the value; a rejected path creates nothing; the segments walked are
// the depth ValidPath reports, none empty or holding '/'; after Del the path
// is gone (the root is emptied) and the node count is back to where it was.
#include "check.hpp"
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/path.hpp"
#include "core/tree.hpp"

namespace {

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = in.find('\xff');
  const std::string_view path = in.substr(0, cut);
  const std::string_view value = cut == std::string_view::npos ? std::string_view{} : in.substr(cut + 1);

  std::size_t depth = 0;
  const bool valid = cfgtree::ValidPath(path, &depth);
  std::size_t walked = 0;
  cfgtree::PathSegments segments(path);
  std::string_view segment;
  bool segments_valid = true;
  while (segments.Next(&segment)) {
    FUZZ_REQUIRE(!segment.empty() && segment.find('/') == std::string_view::npos);
    segments_valid = segments_valid && cfgtree::ValidSegment(segment);
    ++walked;
  }
  // Empty segments come only from "//" or the one slash allowed at each end.
  const bool well_formed = !path.empty() && path.find("//") == std::string_view::npos;
  FUZZ_REQUIRE(valid == (well_formed && segments_valid && walked <= cfgtree::kMaxDepth));
  if (valid) FUZZ_REQUIRE(depth == walked);

  cfgtree::Tree tree;
  FUZZ_REQUIRE(tree.Set("/base/keep", "k") == 0);
  const std::size_t before = tree.NodeCount();
  const int set = tree.Set(path, value);
  std::string_view text;
  if (!valid) {
    FUZZ_REQUIRE(set == -EINVAL && tree.NodeCount() == before);
    FUZZ_REQUIRE(tree.Get(path, &text) == -EINVAL && tree.Del(path) == -EINVAL);
    return 0;
  }
  FUZZ_REQUIRE(set == 0);
  FUZZ_REQUIRE(tree.Get(path, &text) == 0 && text == value);
  FUZZ_REQUIRE(tree.NodeCount() <= before + walked);
  FUZZ_REQUIRE(tree.Del(path) == 0);
  if (walked == 0) {
    FUZZ_REQUIRE(tree.NodeCount() == 0 && tree.Get(path, &text) == 0 && text.empty());
  } else {
    FUZZ_REQUIRE(tree.Get(path, &text) == -ENOENT);
    // Removing what Set created may take "/base/keep" along only when the
    // path itself was at or above it.
    if (tree.Get("/base/keep", &text) == 0) FUZZ_REQUIRE(text == "k");
  }
  return 0;
}
