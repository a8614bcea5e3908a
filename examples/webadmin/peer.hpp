// The client's address as the login table keeps it.
#pragma once

#include <string>

#include <sys/socket.h>

namespace webadmin {

// inet_ntop text of an IPv4 or IPv6 peer. An IPv4-mapped IPv6 peer
// (::ffff:a.b.c.d, as a dual-stack listener sees IPv4 clients) is given as
// its IPv4 text, so one client keeps one address whichever socket it reached.
// Empty for a null address or another family.
std::string PeerText(const sockaddr* addr);

}  // namespace webadmin
