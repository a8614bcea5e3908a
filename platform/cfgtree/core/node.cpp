#include "core/node.hpp"

#include <functional>

namespace cfgtree {

// Linear probing over a power-of-two table, at most half full.
class Node::Index {
 public:
  Node* Find(std::string_view name) const {
    for (std::size_t i = Home(name);; i = (i + 1) & mask()) {
      Node* n = slots_[i];
      if (n == nullptr || n->name_ == name) return n;
    }
  }

  void Insert(Node* node) {
    if ((used_ + 1) * 2 > slots_.size()) Grow();
    Place(node);
    ++used_;
  }

  void Erase(std::string_view name) {
    std::size_t i = Home(name);
    while (slots_[i] != nullptr && slots_[i]->name_ != name) i = (i + 1) & mask();
    if (slots_[i] == nullptr) return;
    // Backward-shift deletion: pull later entries of the probe run into the gap.
    std::size_t gap = i;
    for (std::size_t j = (i + 1) & mask(); slots_[j] != nullptr; j = (j + 1) & mask()) {
      const std::size_t home = Home(slots_[j]->name_);
      // Move j into gap when its home is not within (gap, j] cyclically.
      const bool between = gap <= j ? (home > gap && home <= j) : (home > gap || home <= j);
      if (!between) {
        slots_[gap] = slots_[j];
        gap = j;
      }
    }
    slots_[gap] = nullptr;
    --used_;
  }

 private:
  std::size_t mask() const { return slots_.size() - 1; }
  std::size_t Home(std::string_view name) const { return std::hash<std::string_view>{}(name) & mask(); }

  void Place(Node* node) {
    std::size_t i = Home(node->name_);
    while (slots_[i] != nullptr) i = (i + 1) & mask();
    slots_[i] = node;
  }

  void Grow() {
    std::vector<Node*> old(slots_.empty() ? 32 : slots_.size() * 2, nullptr);
    old.swap(slots_);
    for (Node* n : old) {
      if (n != nullptr) Place(n);
    }
  }

  std::vector<Node*> slots_;
  std::size_t used_ = 0;
};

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
    n->children_.clear();
  }
}

Node* Node::Find(std::string_view name) const {
  if (index_) return index_->Find(name);
  for (const auto& child : children_) {
    if (child && child->name_ == name) return child.get();
  }
  return nullptr;
}

Node& Node::Add(std::string_view name) {
  auto child = std::make_unique<Node>(name);
  Node* raw = child.get();
  raw->pos_ = static_cast<std::uint32_t>(children_.size());
  children_.push_back(std::move(child));
  ++live_;
  if (index_) {
    index_->Insert(raw);
  } else if (live_ > kIndexFrom) {
    index_ = std::make_unique<Index>();
    for (const auto& c : children_) {
      if (c) index_->Insert(c.get());
    }
  }
  return *raw;
}

std::size_t Node::Remove(std::string_view name) {
  Node* child = Find(name);
  if (child == nullptr) return 0;
  if (index_) index_->Erase(name);
  std::unique_ptr<Node> owned = std::move(children_[child->pos_]);
  --live_;
  const std::size_t removed = owned->SubtreeSize();
  owned.reset();
  if (children_.size() - live_ > live_) Compact();
  return removed;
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
