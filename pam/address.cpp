#include "address.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

#include "wto.h"

namespace pam_wto {

std::optional<std::string> CanonicalAddress(std::string_view text) {
  // inet_pton needs a C string; a name longer than any address is not one.
  if (text.empty() || text.size() >= INET6_ADDRSTRLEN || text.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  const std::string input(text);
  char out[INET6_ADDRSTRLEN] = {};
  in_addr v4{};
  in6_addr v6{};
  if (::inet_pton(AF_INET, input.c_str(), &v4) == 1) {
    if (::inet_ntop(AF_INET, &v4, out, sizeof out) == nullptr) return std::nullopt;
  } else if (::inet_pton(AF_INET6, input.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
      std::memcpy(&v4, &v6.s6_addr[12], sizeof v4);
      if (::inet_ntop(AF_INET, &v4, out, sizeof out) == nullptr) return std::nullopt;
    } else if (::inet_ntop(AF_INET6, &v6, out, sizeof out) == nullptr) {
      return std::nullopt;
    }
  } else {
    return std::nullopt;
  }
  // The library checks every address itself; one it would refuse is no use.
  if (!isValidIpAddress(out)) return std::nullopt;
  return std::string(out);
}

}  // namespace pam_wto
