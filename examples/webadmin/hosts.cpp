/*
 * Spells out each accepted Host value in full, so that checking a request is a whole-string
 * comparison without parsing.
 */
#include "hosts.hpp"

#include <algorithm>
#include <cctype>

namespace webadmin {

std::vector<std::string> AcceptedHosts(const std::vector<std::string>& addresses, std::uint16_t port,
                                       const std::vector<std::string>& names) {
  std::vector<std::string> hosts;
  const auto add = [&](const std::string& host) {
    hosts.push_back(host + ":" + std::to_string(port));
    // Clients leave the default HTTP port out of the Host header.
    if (port == 80) hosts.push_back(host);
  };
  // A colon marks IPv6: "::1" on port 8080 becomes "[::1]:8080".
  for (const auto& address : addresses) add(address.find(':') != std::string::npos ? "[" + address + "]" : address);
  for (const auto& name : names) add(name);
  return hosts;
}

bool HostAccepted(const std::vector<std::string>& accepted, std::string_view host) {
  const auto same = [host](const std::string& one) {
    // The sizes are compared first because std::equal reads as many characters of host as one has.
    return one.size() == host.size() && std::equal(one.begin(), one.end(), host.begin(), [](char a, char b) {
             return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
  };
  return !host.empty() && std::any_of(accepted.begin(), accepted.end(), same);
}

}  // namespace webadmin
