// The stand-in shares this helper with the library (src/support), which
// keeps its own so that it builds without the stand-in.
#pragma once

#include "support/trusted_daemon.hpp"

namespace cfgtree {
using wto::OnlyServiceCouldBind;
using wto::TrustedDaemon;
}  // namespace cfgtree
