// The library's private configuration tree: where its daemon listens and how
// it is started.
#pragma once

namespace wto::tree {

inline constexpr const char* kSocket = "/var/run/cfgtree_sock_wto";
inline constexpr const char* kStartCommand = "cfgtree -n config -s /var/run/cfgtree_sock_wto &";

}  // namespace wto::tree
