// Whether this process can use the private tree, and if not, why.
#pragma once

#include <string>

#include "wto.h"

namespace wtoctl {

inline constexpr const char* kPrivateSocket = WTO_XML_SOCKET;

// Starts the private daemon when needed (init_xml_daemon) and makes one
// request of it. Returns "" when it answers, else the reason in a few words
// ("cfgtree is not on PATH", "permission denied for uid 1000 ...").
std::string OpenPrivateTree();

}  // namespace wtoctl
