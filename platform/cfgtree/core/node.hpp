// One node of the tree: a name, a text and children in creation order.
//
// Kept lean (a login record is five nodes): children live in a vector of
// owners; a removed child leaves a hole that is squeezed out once holes
// outnumber the live children, so removal is O(1) amortised and order is
// kept. Once a node has more than a handful of children, lookups go through
// a hash index of child pointers keyed by the child's own name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace cfgtree {

class Node {
 public:
  explicit Node(std::string_view name);
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
  ~Node();  // iterative: a deep or wide subtree never recurses

  std::string_view Name() const { return name_; }
  std::string_view Text() const { return text_; }
  void SetText(std::string_view text) { text_.assign(text.data(), text.size()); }

  std::size_t ChildCount() const { return live_; }
  bool HasChildren() const { return live_ != 0; }

  Node* Find(std::string_view name) const;
  // Appends a child; the caller makes sure no child of that name exists.
  Node& Add(std::string_view name);
  // Removes the child and its subtree, if there is one.
  void Remove(std::string_view name);
  // Removes every child; returns the number of nodes removed.
  std::size_t Clear();

  // Calls f(const Node&) for each child in creation order.
  template <typename F>
  void ForEachChild(F&& f) const {
    for (const auto& child : children_) {
      if (child) f(*child);
    }
  }

  // Nodes in this subtree, this one included.
  std::size_t SubtreeSize() const;

 private:
  // Keys view the child's name_, which lives as long as the child.
  using Index = std::unordered_map<std::string_view, Node*>;
  static constexpr std::size_t kIndexFrom = 8;

  void Compact();

  std::string name_;
  std::string text_;
  std::vector<std::unique_ptr<Node>> children_;  // nullptr: a removed child's hole
  std::unique_ptr<Index> index_;
  std::uint32_t pos_ = 0;   // this node's slot in its parent's children_
  std::uint32_t live_ = 0;  // non-null entries of children_
};

}  // namespace cfgtree
