/*
 * Serves reads, writes and removals by path, and keeps a running node count and an upper bound on
 * the dump's size. Set works out the growth first and changes the tree only if it fits; Del
 * measures a subtree before removing it. Both must add and subtract the same NodeDumpBound and
 * EncodedBound figures that Recount would produce, or size_ drifts from the tree.
 */
#include "core/tree.hpp"

#include <cerrno>

#include <algorithm>
#include <utility>
#include <vector>

#include "core/dump_size.hpp"
#include "core/path.hpp"

namespace cfgtree {
namespace {

// Nodes and dump bound of the subtree below `top`, which sits at `depth`.
std::pair<std::size_t, std::size_t> MeasureBelow(const Node& top, std::size_t depth) {
  std::size_t count = 0;
  std::size_t size = 0;
  std::vector<std::pair<const Node*, std::size_t>> pending{{&top, depth}};
  while (!pending.empty()) {
    const auto [node, d] = pending.back();
    pending.pop_back();
    node->ForEachChild([&, d = d](const Node& child) {
      ++count;
      size += NodeDumpBound(child.Name(), child.Text(), d + 1);
      pending.emplace_back(&child, d + 1);
    });
  }
  return {count, size};
}

}  // namespace

void Tree::Recount() {
  const auto [count, size] = MeasureBelow(root_, 0);
  count_ = count;
  // The root's text counts towards the bound, but its name and markup do not.
  size_ = size + EncodedBound(root_.Text());
}

int Tree::Get(std::string_view path, std::string_view* text) const {
  if (!ValidPath(path)) return -EINVAL;
  PathSegments segments(path);
  std::string_view segment;
  const Node* node = &root_;
  while (node != nullptr && segments.Next(&segment)) node = node->Find(segment);
  if (node == nullptr) return -ENOENT;
  *text = node->Text();
  return 0;
}

int Tree::Set(std::string_view path, std::string_view text) {
  if (!ValidPath(path)) return -EINVAL;  // before creating any parent
  // What the change adds, before anything changes.
  std::size_t grown = EncodedBound(text);
  std::size_t depth = 0;
  {
    PathSegments segments(path);
    std::string_view segment;
    const Node* node = &root_;
    while (segments.Next(&segment)) {
      ++depth;
      // Once a segment is missing, node stays null and every later one counts as new. Setting
      // "a/b" to "hi" in an empty tree grows it by 4 for the text, 108 for a and 112 for b, 224 in
      // all.
      node = node != nullptr ? node->Find(segment) : nullptr;
      if (node == nullptr) grown += NodeDumpBound(segment, {}, depth);
    }
    // A replaced text gives back its share; the clamp at 0 means a shorter text is never refused.
    if (node != nullptr) grown -= std::min(grown, EncodedBound(node->Text()));
  }
  // size_ may already be past the limit after Recount; the inner min keeps the subtraction from
  // wrapping, and then only changes that add nothing pass.
  if (grown > kMaxTreeSize - std::min(size_, kMaxTreeSize)) return -ENOSPC;

  PathSegments segments(path);
  std::string_view segment;
  Node* node = &root_;
  depth = 0;
  while (segments.Next(&segment)) {
    ++depth;
    Node* child = node->Find(segment);
    if (child == nullptr) {
      child = &node->Add(segment);
      ++count_;
      // Counted with an empty text; the target's text is added after the loop.
      size_ += NodeDumpBound(segment, {}, depth);
    }
    node = child;
  }
  size_ -= EncodedBound(node->Text());
  node->SetText(text);
  size_ += EncodedBound(text);
  return 0;
}

int Tree::Del(std::string_view path) {
  std::size_t depth = 0;
  if (!ValidPath(path, &depth)) return -EINVAL;
  if (depth == 0) {
    count_ -= root_.Clear();
    root_.SetText({});
    size_ = 0;
    return 0;
  }
  PathSegments segments(path);
  std::string_view segment;
  Node* parent = &root_;
  // Stops one segment short, at the parent, because removal goes through the parent. A missing
  // ancestor means there is nothing to remove.
  for (std::size_t i = 1; i < depth; ++i) {
    segments.Next(&segment);
    parent = parent->Find(segment);
    if (parent == nullptr) return 0;
  }
  segments.Next(&segment);
  const Node* gone = parent->Find(segment);
  if (gone == nullptr) return 0;
  // One walk measures what goes: its nodes and their share of the bound.
  const auto [below, bound] = MeasureBelow(*gone, depth);
  // gone is freed by Remove below, so its name and text have to be measured first. MeasureBelow
  // leaves out the top node, hence the extra term here and the extra 1 in the count.
  size_ -= bound + NodeDumpBound(gone->Name(), gone->Text(), depth);
  count_ -= below + 1;
  parent->Remove(segment);
  return 0;
}

}  // namespace cfgtree
