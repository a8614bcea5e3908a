#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>

#include "wto.h"

extern "C" bool isValidIpAddress(const char* text) {
  if (text == nullptr) return false;
  // Any colon selects IPv6, so "1.2.3.4:80" is refused rather than split.
  if (std::strchr(text, ':') != nullptr) {
    in6_addr v6{};
    return ::inet_pton(AF_INET6, text, &v6) == 1;
  }
  in_addr v4{};
  return ::inet_pton(AF_INET, text, &v4) == 1;
}
