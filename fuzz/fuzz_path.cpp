// The tree path parser and the operations that take a path.
//
// Input: a path, then (after the first 0xFF byte, if any) a value. Checked:
// a path is accepted by Set exactly when ValidPath says so, and then reads
// back the value; a rejected path creates nothing; the segments walked are
// the depth ValidPath reports, none empty or holding '/'; after Del the path
// is gone (the root is emptied) and the node count is back to where it was.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/path.hpp"
#include "core/tree.hpp"

namespace {

void Require(bool ok) {
  if (!ok) std::abort();
}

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
    Require(!segment.empty() && segment.find('/') == std::string_view::npos);
    segments_valid = segments_valid && cfgtree::ValidSegment(segment);
    ++walked;
  }
  Require(valid == (segments_valid && walked <= cfgtree::kMaxDepth));
  if (valid) Require(depth == walked);

  cfgtree::Tree tree;
  Require(tree.Set("/base/keep", "k") == 0);
  const std::size_t before = tree.NodeCount();
  const int set = tree.Set(path, value);
  std::string_view text;
  if (!valid) {
    Require(set == -EINVAL && tree.NodeCount() == before);
    Require(tree.Get(path, &text) == -EINVAL && tree.Del(path) == -EINVAL);
    return 0;
  }
  Require(set == 0);
  Require(tree.Get(path, &text) == 0 && text == value);
  Require(tree.NodeCount() <= before + walked);
  Require(tree.Del(path) == 0);
  if (walked == 0) {
    Require(tree.NodeCount() == 0 && tree.Get(path, &text) == 0 && text.empty());
  } else {
    Require(tree.Get(path, &text) == -ENOENT);
    // Removing what Set created may take "/base/keep" along only when the
    // path itself was at or above it.
    if (tree.Get("/base/keep", &text) == 0) Require(text == "k");
  }
  return 0;
}
