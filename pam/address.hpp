// The address a login is recorded with, in the one text form the table
// compares: what inet_ntop gives, an IPv4-mapped IPv6 address as its IPv4.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pam_wto {

// The canonical text of a numeric IPv4 or IPv6 address, or nothing for a
// host name, a zone id ("fe80::1%eth0"), a port or anything else.
std::optional<std::string> CanonicalAddress(std::string_view text);

}  // namespace pam_wto
