// The configuration tree the daemon serves. Results are 0 or a negative
// errno: -EINVAL for a malformed path, -ENOENT for a missing node, -ENOSPC
// for a change that would take the tree past kMaxTreeSize.
#pragma once

#include <cstddef>
#include <string_view>

#include "core/node.hpp"

namespace cfgtree {

// The largest XML file reload accepts (core/xml_codec.hpp).
inline constexpr std::size_t kMaxXmlFile = std::size_t{64} << 20;

// The limit on Size(): what a dump of the tree can take at most, kept a few
// KiB under kMaxXmlFile for the XML declaration and the root element, so
// that every tree the daemon holds dumps to a file reload accepts.
inline constexpr std::size_t kMaxTreeSize = kMaxXmlFile - 4096;

// Not movable (nodes own their children in place): hold it by pointer where
// it is replaced whole, as reload does.
class Tree {
 public:
  Tree() : root_(std::string_view{}) {}

  // Points *text at the node's text (valid until the next change).
  int Get(std::string_view path, std::string_view* text) const;
  // Creates the node and missing parents, then replaces its text; nothing
  // changes when the result would be past kMaxTreeSize.
  int Set(std::string_view path, std::string_view text);
  // Removes the subtree; 0 also when there was none. The root is emptied.
  int Del(std::string_view path);

  const Node& Root() const { return root_; }
  Node& Root() { return root_; }

  // Nodes below the root.
  std::size_t NodeCount() const { return count_; }
  // For builders that add nodes through Root() directly.
  void SetNodeCount(std::size_t count) { count_ = count; }
  // Counts nodes and Size() anew, for a tree built through Root().
  void Recount();

  // The most bytes a dump of the tree can take, without the root element
  // (see core/dump_size.hpp).
  std::size_t Size() const { return size_; }

 private:
  Node root_;
  std::size_t count_ = 0;
  std::size_t size_ = 0;
};

}  // namespace cfgtree
