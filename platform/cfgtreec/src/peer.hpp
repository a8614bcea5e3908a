// Who serves a connection: the daemon's uid, checked before the first
// request, and its identity, which an operation can pin.
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace cfgtreec {

// A daemon process: its pid and its start time (clock ticks after boot,
// field 22 of /proc/PID/stat). A restart changes it; the daemon putting
// its socket back does not. Start 0 when /proc does not tell it (a peer
// outside our pid namespace has pid 0).
struct PeerIdentity {
  std::int64_t pid = 0;
  std::uint64_t start = 0;
  bool operator==(const PeerIdentity&) const = default;
  // Unknown (pid 0 or start 0), every daemon reads alike: a dead one and
  // the one after it could not be told apart.
  bool Known() const { return pid > 0 && start != 0; }
};

struct Peer {
  uid_t uid = 0;
  PeerIdentity identity;
};

// The peer of the connected socket `fd`; -errno when the kernel does not
// tell it.
int ReadPeer(int fd, Peer* peer);

}  // namespace cfgtreec
