// Whether this process can use the private tree, and if not, why.
#pragma once

#include <string>

namespace wtoctl {

inline constexpr const char* kPrivateSocket = "/var/run/cfgtree_sock_wto";

// Starts the private daemon when needed (init_xml_daemon) and makes one
// request of it. Returns "" when it answers, else the reason in a few words
// ("cfgtree is not on PATH", "permission denied for uid 1000 ...").
std::string OpenPrivateTree();

}  // namespace wtoctl
