// A bare client of the cfgtree wire protocol, for what libcfgtreec does not
// offer: requests that misbehave, STATS, a connection for every request.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "cfgtree/unique_fd.hpp"
#include "cfgtree/wire.hpp"

namespace wto::sandbox {

// How long a read waits for the daemon before it gives up, so a test of a
// daemon that hangs fails instead of hanging too.
inline constexpr std::chrono::seconds kReplyWait{5};
// No bound, for a loop that measures the connection itself.
inline constexpr std::chrono::seconds kWaitForEver{0};

// Connected (blocking, reads wait up to `reply_wait`) or invalid.
cfgtree::UniqueFd RawConnect(const std::string& socket, std::chrono::seconds reply_wait = kReplyWait);

bool SendBytes(int fd, std::string_view bytes);

struct RawReply {
  bool ok = false;  // a whole reply frame arrived
  int status = 0;
  std::string payload;
};

// Exactly one reply frame, so pipelined replies stay in the socket for the next call.
RawReply ReadReply(int fd);

struct ReplyView {
  bool ok = false;  // a whole reply frame arrived
  int status = 0;
  std::string_view payload;  // valid until the next call with the same buffer
};

// One request and its reply on `fd`, with no other request outstanding;
// `buffer` is reused between calls, so a loop of calls allocates nothing.
ReplyView Call(int fd, cfgtree::wire::Op op, std::string_view key, std::string_view value, std::string& buffer);

// One request and its reply on a fresh connection.
RawReply Ask(const std::string& socket, cfgtree::wire::Op op, std::string_view key, std::string_view value = {});

// True when the peer has closed: recv returns 0 or ECONNRESET (waits up to kReplyWait).
bool PeerClosed(int fd);

// The number after "name " in the daemon's STATS reply, or -1.
long Stat(const std::string& socket, std::string_view name);

}  // namespace wto::sandbox
