/*
 * Renders a socket address as numeric text according to its family, copying it first into a local
 * of the matching type so that it is not read through a wrongly typed or misaligned pointer.
 */
#include "peer.hpp"

#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace webadmin {

std::string PeerText(const sockaddr* addr) {
  if (addr == nullptr) return {};
  char text[INET6_ADDRSTRLEN] = {};
  if (addr->sa_family == AF_INET) {
    sockaddr_in v4{};
    std::memcpy(&v4, addr, sizeof v4);
    if (inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text) == nullptr) return {};
    return text;
  }
  if (addr->sa_family == AF_INET6) {
    sockaddr_in6 v6{};
    std::memcpy(&v6, addr, sizeof v6);
    if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
      in_addr v4{};
      // The IPv4 address is the last 4 of the 16 bytes.
      std::memcpy(&v4, &v6.sin6_addr.s6_addr[12], sizeof v4);
      if (inet_ntop(AF_INET, &v4, text, sizeof text) == nullptr) return {};
      return text;
    }
    if (inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text) == nullptr) return {};
    return text;
  }
  return {};
}

}  // namespace webadmin
