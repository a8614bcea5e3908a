/*
 * Picks the address struct by family and passes on only its address, dropping the port.
 */
#include "peer.hpp"

#include <cstring>

#include <netinet/in.h>

#include "table_address.hpp"

namespace webadmin {

std::string PeerText(const sockaddr* addr) {
  if (addr == nullptr) return {};
  if (addr->sa_family == AF_INET) {
    sockaddr_in v4{};
    // Copying avoids reading the sockaddr through another type or alignment.
    std::memcpy(&v4, addr, sizeof v4);
    return wto::programs::AddressText(v4.sin_addr);
  }
  if (addr->sa_family == AF_INET6) {
    sockaddr_in6 v6{};
    std::memcpy(&v6, addr, sizeof v6);
    return wto::programs::AddressText(v6.sin6_addr);
  }
  return {};
}

}  // namespace webadmin
