// The stand-in shares this helper with the library (src/support), which
// keeps its own so that it builds without the stand-in.
#pragma once

#include "support/unique_fd.hpp"

namespace cfgtree {
using wto::UniqueFd;
}  // namespace cfgtree
