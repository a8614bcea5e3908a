#include "core/tree.hpp"

#include <cerrno>

#include "core/path.hpp"

namespace cfgtree {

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
  PathSegments segments(path);
  std::string_view segment;
  Node* node = &root_;
  while (segments.Next(&segment)) {
    Node* child = node->Find(segment);
    if (child == nullptr) {
      child = &node->Add(segment);
      ++count_;
    }
    node = child;
  }
  node->SetText(text);
  return 0;
}

int Tree::Del(std::string_view path) {
  std::size_t depth = 0;
  if (!ValidPath(path, &depth)) return -EINVAL;
  if (depth == 0) {
    count_ -= root_.Clear();
    root_.SetText({});
    return 0;
  }
  PathSegments segments(path);
  std::string_view segment;
  Node* parent = &root_;
  for (std::size_t i = 1; i < depth; ++i) {
    segments.Next(&segment);
    parent = parent->Find(segment);
    if (parent == nullptr) return 0;
  }
  segments.Next(&segment);
  count_ -= parent->Remove(segment);
  return 0;
}

}  // namespace cfgtree
