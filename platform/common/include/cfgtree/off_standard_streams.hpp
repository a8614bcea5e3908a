// The stand-in shares this helper with the library (src/support), which
// keeps its own so that it builds without the stand-in.
#pragma once

#include "support/off_standard_streams.hpp"

namespace cfgtree {
using wto::OffStandardStreams;
}  // namespace cfgtree
