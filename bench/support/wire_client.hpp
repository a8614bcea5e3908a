// A bare client of the cfgtree wire protocol, for what libcfgtreec does not
// offer: STATS, and a client that connects for every request.
#pragma once

#include <string>
#include <string_view>

#include "cfgtree/unique_fd.hpp"
#include "cfgtree/wire.hpp"

namespace bench {

// A blocking connection to the daemon at `socket`, or an invalid one.
cfgtree::UniqueFd WireConnect(const std::string& socket);

struct WireReply {
  bool ok = false;  // a whole reply arrived
  int status = 0;
  std::string_view payload;  // valid until the next call with the same buffer
};

// One request and its reply on `fd`; `buffer` is reused between calls.
WireReply WireCall(int fd, cfgtree::wire::Op op, std::string_view key, std::string_view value,
                   std::string& buffer);

// The number after "name " in the daemon's STATS reply, or -1.
long WireStat(const std::string& socket, std::string_view name);

}  // namespace bench
