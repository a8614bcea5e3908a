// The number of nodes below `node`, for checks of the trees the targets build.
#pragma once

#include <cstddef>

#include "core/node.hpp"

inline std::size_t CountNodes(const cfgtree::Node& node) {
  std::size_t n = 0;
  node.ForEachChild([&](const cfgtree::Node& child) { n += 1 + CountNodes(child); });
  return n;
}
