// The client library's transport replaced by a direct call into a daemon
// Service: each request is still encoded, parsed and answered as frames of
// the wire protocol, only no socket is involved. One Service per socket path.
#pragma once

#include <string>

#include "daemon/service.hpp"

namespace wto::fuzz {

// The Service that answers for `socket` (created on first use).
cfgtree::Service& ServiceFor(const std::string& socket);

// Drops every Service, so the next input starts from empty trees.
void ResetServices();

}  // namespace wto::fuzz
