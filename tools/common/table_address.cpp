#include "table_address.hpp"

#include <arpa/inet.h>

#include <cstring>

namespace wto::programs {

std::string AddressText(const in_addr& v4) {
  char text[INET_ADDRSTRLEN] = {};
  return ::inet_ntop(AF_INET, &v4, text, sizeof text) != nullptr ? text : "";
}

std::string AddressText(const in6_addr& v6) {
  if (IN6_IS_ADDR_V4MAPPED(&v6)) {
    in_addr v4{};
    std::memcpy(&v4, &v6.s6_addr[12], sizeof v4);
    return AddressText(v4);
  }
  char text[INET6_ADDRSTRLEN] = {};
  return ::inet_ntop(AF_INET6, &v6, text, sizeof text) != nullptr ? text : "";
}

std::optional<std::string> AddressTextOf(std::string_view text) {
  // inet_pton needs a C string; a text longer than any address is not one.
  if (text.empty() || text.size() >= INET6_ADDRSTRLEN || text.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  const std::string input(text);
  std::string out;
  if (in_addr v4{}; ::inet_pton(AF_INET, input.c_str(), &v4) == 1) {
    out = AddressText(v4);
  } else if (in6_addr v6{}; ::inet_pton(AF_INET6, input.c_str(), &v6) == 1) {
    out = AddressText(v6);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace wto::programs
