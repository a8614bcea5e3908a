#include "address.hpp"

#include "table_address.hpp"
#include "wto.h"

namespace pam_wto {

std::optional<std::string> CanonicalAddress(std::string_view text) {
  auto address = wto::programs::AddressTextOf(text);
  // The library checks every address itself; one it would refuse is no use.
  if (address && !isValidIpAddress(address->c_str())) return std::nullopt;
  return address;
}

}  // namespace pam_wto
