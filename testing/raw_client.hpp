// Raw protocol access to a daemon, for tests that need to misbehave.
#pragma once

#include <string>
#include <string_view>

#include "cfgtree/unique_fd.hpp"
#include "cfgtree/wire.hpp"

namespace wto::test::platform {

using namespace ::cfgtree;  // the daemon's internals under test

// Connected (blocking, 5 s receive timeout) or invalid.
UniqueFd RawConnect(const std::string& socket);

bool SendBytes(int fd, std::string_view bytes);

struct RawReply {
  bool ok = false;  // a whole reply frame arrived
  int status = 0;
  std::string payload;
};

RawReply ReadReply(int fd);

// One request and its reply on a fresh connection.
RawReply Ask(const std::string& socket, wire::Op op, std::string_view key, std::string_view value = {});

// True when the peer has closed: recv returns 0 or ECONNRESET (waits up to 5 s).
bool PeerClosed(int fd);

// Parses the STATS reply's "name value" line.
long Stat(const std::string& socket, std::string_view name);

}  // namespace wto::test::platform
