// The Host values the server answers to: its own listening addresses and
// port, and the names given on the command line. A request naming any other
// host may come from a page under a stranger's name that resolves to the
// device (DNS rebinding), and is refused before anything else.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace webadmin {

// "addr:port" for each IPv4 address, "[addr]:port" for each IPv6 one,
// "name:port" for each name, and each without ":port" when the port is 80.
std::vector<std::string> AcceptedHosts(const std::vector<std::string>& addresses, std::uint16_t port,
                                       const std::vector<std::string>& names);

// True when `host` is one of `accepted`, ignoring the case of letters.
bool HostAccepted(const std::vector<std::string>& accepted, std::string_view host);

}  // namespace webadmin
