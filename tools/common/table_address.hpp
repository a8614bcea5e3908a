// The text an address is recorded with in the login table, as pam_wto,
// the web admin and wtoctl write it: what inet_ntop gives, an IPv4-mapped
// IPv6 address (::ffff:a.b.c.d, as a dual-stack socket sees an IPv4 peer)
// as its IPv4 text. The table compares addresses as text, so every program
// that records a login writes the one form.
#pragma once

#include <netinet/in.h>

#include <optional>
#include <string>
#include <string_view>

namespace wto::programs {

// The table's text of an address; empty when inet_ntop fails.
std::string AddressText(const in_addr& v4);
std::string AddressText(const in6_addr& v6);

// The table's text of a numeric IPv4 or IPv6 address given as text, or
// nothing for a host name, a zone id ("fe80::1%eth0"), a port or anything
// else inet_pton does not take whole.
std::optional<std::string> AddressTextOf(std::string_view text);

}  // namespace wto::programs
