// isValidIpAddress on any text.
//
// Checked: the verdict matches the rule (any colon: IPv6, else IPv4 dotted
// decimal) as told by the address printed back; an accepted address always
// fits a record's 63-character wto_ip field whole, so two different
// addresses can never be cut to the same stored text.
#include "check.hpp"
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "wto.h"

namespace {

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const char* c = text.c_str();  // as a caller's C string: up to the first NUL
  const bool valid = isValidIpAddress(c);
  if (!valid) return 0;
  FUZZ_REQUIRE(std::strlen(c) < sizeof(wto_node{}.wto_ip));
  const bool v6 = std::strchr(c, ':') != nullptr;
  unsigned char bytes[16];
  FUZZ_REQUIRE(::inet_pton(v6 ? AF_INET6 : AF_INET, c, bytes) == 1);
  char printed[INET6_ADDRSTRLEN];
  FUZZ_REQUIRE(::inet_ntop(v6 ? AF_INET6 : AF_INET, bytes, printed, sizeof printed) != nullptr);
  // The canonical form is valid too and of the same family.
  FUZZ_REQUIRE(isValidIpAddress(printed));
  FUZZ_REQUIRE((std::strchr(printed, ':') != nullptr) == v6);
  if (!v6) {
    // Dotted decimal: four fields of digits, nothing else.
    int dots = 0;
    for (const char* p = c; *p != '\0'; ++p) {
      FUZZ_REQUIRE((*p >= '0' && *p <= '9') || *p == '.');
      dots += *p == '.';
    }
    FUZZ_REQUIRE(dots == 3);
  }
  return 0;
}
