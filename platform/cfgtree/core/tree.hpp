// The configuration tree the daemon serves. Results are 0 or a negative
// errno: -EINVAL for a malformed path, -ENOENT for a missing node.
#pragma once

#include <cstddef>
#include <string_view>

#include "core/node.hpp"

namespace cfgtree {

// Not movable (nodes own their children in place): hold it by pointer where
// it is replaced whole, as reload does.
class Tree {
 public:
  Tree() : root_(std::string_view{}) {}

  // Points *text at the node's text (valid until the next change).
  int Get(std::string_view path, std::string_view* text) const;
  // Creates the node and missing parents, then replaces its text.
  int Set(std::string_view path, std::string_view text);
  // Removes the subtree; 0 also when there was none. The root is emptied.
  int Del(std::string_view path);

  const Node& Root() const { return root_; }
  Node& Root() { return root_; }

  // Nodes below the root.
  std::size_t NodeCount() const { return count_; }
  // For builders that add nodes through Root() directly.
  void SetNodeCount(std::size_t count) { count_ = count; }

 private:
  Node root_;
  std::size_t count_ = 0;
};

}  // namespace cfgtree
