/*
 * Keeps a node's children in a vector of owners, with a hash index beside it once there are many.
 * Add, Remove, Clear and Compact keep the vector, the index, each child's pos_ and the live_ count
 * in step; Find relies on that. Subtrees are walked with an explicit list, so depth costs heap and
 * not stack.
 */
#include "core/node.hpp"

namespace cfgtree {

Node::Node(std::string_view name) : name_(name) {}

Node::~Node() {
  if (children_.empty()) return;
  std::vector<std::unique_ptr<Node>> pending;
  for (auto& child : children_) {
    if (child) pending.push_back(std::move(child));
  }
  while (!pending.empty()) {
    std::unique_ptr<Node> n = std::move(pending.back());
    pending.pop_back();
    for (auto& child : n->children_) {
      if (child) pending.push_back(std::move(child));
    }
    // Left empty, so n's own destructor returns at its first test.
    n->children_.clear();
  }
}

Node* Node::Find(std::string_view name) const {
  if (index_) {
    const auto it = index_->find(name);
    return it == index_->end() ? nullptr : it->second;
  }
  for (const auto& child : children_) {
    if (child && child->name_ == name) return child.get();
  }
  return nullptr;
}

Node& Node::Add(std::string_view name) {
  auto child = std::make_unique<Node>(name);
  Node* raw = child.get();
  // The slot the child is about to take, so this is read before push_back; Remove finds the
  // child's owner by it.
  raw->pos_ = static_cast<std::uint32_t>(children_.size());
  children_.push_back(std::move(child));
  ++live_;
  if (index_) {
    index_->emplace(raw->name_, raw);
  } else if (live_ > kIndexFrom) {
    index_ = std::make_unique<Index>();
    for (const auto& c : children_) {
      if (c) index_->emplace(c->name_, c.get());
    }
  }
  return *raw;
}

void Node::Remove(std::string_view name) {
  Node* child = Find(name);
  if (child == nullptr) return;
  // The index key views the child's name_, so the entry has to go while the child still lives.
  if (index_) index_->erase(name);
  std::unique_ptr<Node> owned = std::move(children_[child->pos_]);
  --live_;
  owned.reset();
  // With 9 slots, 5 live leaves 4 holes and nothing happens; at 4 live the 5 holes trigger
  // compaction.
  if (children_.size() - live_ > live_) Compact();
}

std::size_t Node::Clear() {
  const std::size_t removed = SubtreeSize() - 1;
  children_.clear();  // each child's destructor is iterative
  index_.reset();
  live_ = 0;
  return removed;
}

void Node::Compact() {
  std::size_t out = 0;
  for (auto& child : children_) {
    if (!child) continue;
    child->pos_ = static_cast<std::uint32_t>(out);
    // Before the first hole a slot is moved onto itself, which unique_ptr survives with its
    // pointer intact.
    children_[out++] = std::move(child);
  }
  children_.resize(out);
  if (children_.capacity() > 4 * out + 8) children_.shrink_to_fit();
  if (live_ <= kIndexFrom) index_.reset();
}

std::size_t Node::SubtreeSize() const {
  std::size_t count = 0;
  std::vector<const Node*> pending{this};
  while (!pending.empty()) {
    const Node* n = pending.back();
    pending.pop_back();
    ++count;
    for (const auto& child : n->children_) {
      if (child) pending.push_back(child.get());
    }
  }
  return count;
}

}  // namespace cfgtree
