// How many connections the daemon keeps, and for whom.
//
// A total cap, and below it caps per peer process and per peer user, so
// that neither one process nor one user can take every slot: a user never
// holds more than total - other_user_reserve connections (the rest stay for
// the other user allowed in, root or the daemon's own), and the last
// fresh_reserve slots under each cap go only to a process that holds no
// connection yet, as a library process asking for the first time does.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <unordered_map>

namespace cfgtree {

// The peer's credentials, taken at accept.
struct Peer {
  pid_t pid = 0;
  uid_t uid = 0;
};

struct Caps {
  std::size_t total = 0;
  std::size_t per_process = 0;
  std::size_t other_user_reserve = 0;
  std::size_t fresh_reserve = 0;
  std::size_t PerUser() const { return total - other_user_reserve; }

  // Derived from the total: a quarter of it but at least two (a library
  // process holds a probe and a request connection) and at most 64 per
  // process, an eighth for the other user, a sixteenth but at least
  // two (and at most half) for fresh processes, so that under a small
  // descriptor limit too one process leaves room for others. With the
  // total of 1024: 64, 128, 64; with 20: 5, 2, 2.
  static Caps ForTotal(std::size_t total);
};

class PeerLimits {
 public:
  explicit PeerLimits(Caps caps) : caps_(caps) {}

  const Caps& caps() const { return caps_; }
  std::size_t Count() const { return count_; }

  // Whether one more connection of `peer` is kept.
  bool Admits(const Peer& peer) const;
  void Add(const Peer& peer);
  void Remove(const Peer& peer);

 private:
  static std::size_t Held(const auto& map, const auto& key) {
    const auto it = map.find(key);
    return it == map.end() ? 0 : it->second;
  }

  Caps caps_;
  std::size_t count_ = 0;
  std::unordered_map<pid_t, std::size_t> by_process_;
  std::unordered_map<uid_t, std::size_t> by_user_;
};

}  // namespace cfgtree
