// The client library's transport replaced by a direct call into a daemon
// Service: each request is still encoded, parsed and answered as frames of
// the wire protocol, only no socket is involved. One Service per socket path.
#pragma once

#include <cstdint>
#include <string>

#include "daemon/service.hpp"

namespace wto::fuzz {

// The Service that answers for `socket` (created on first use).
cfgtree::Service& ServiceFor(const std::string& socket);

// Drops every Service, so the next input starts from empty trees, and
// stops failing calls.
void ResetServices();

// Counts the resets: the daemons' start, as a pin reports it.
std::uint64_t Generation();

// Fault injection: from the nth call on (counting from the next one as 1),
// every call fails with -ECONNREFUSED, as when the daemon is killed there.
// 0 turns it off.
void FailFrom(unsigned long nth);

}  // namespace wto::fuzz
