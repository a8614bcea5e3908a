/*
 * Derives the caps from a total and keeps the connection counts they are compared with. Admits
 * only looks, so each admitted connection needs its own Add, and later one Remove with the same
 * peer.
 */
#include "daemon/peer_limits.hpp"

#include <algorithm>

namespace cfgtree {

Caps Caps::ForTotal(std::size_t total) {
  Caps caps;
  caps.total = std::max<std::size_t>(total, 1);
  // The outer min matters for tiny totals: a total of 1 gives a quarter of 0, raised to 2, then
  // cut to 1.
  caps.per_process = std::min(std::clamp<std::size_t>(caps.total / 4, 2, 64), caps.total);
  caps.other_user_reserve = caps.total / 8;
  caps.fresh_reserve = std::min<std::size_t>(std::max<std::size_t>(caps.total / 16, 2), caps.total / 2);
  return caps;
}

bool PeerLimits::Admits(const Peer& peer) const {
  const std::size_t by_process = Held(by_process_, peer.pid);
  const std::size_t by_user = Held(by_user_, peer.uid);
  if (by_process >= caps_.per_process) return false;
  // Under both remaining caps the last fresh_reserve slots wait for a
  // process that holds none.
  const std::size_t reserve = by_process > 0 ? caps_.fresh_reserve : 0;
  // The reserve is added rather than subtracted, so the unsigned values cannot wrap below zero.
  // With a total of 20, a process already holding one is refused at 18 connections, while a
  // newcomer may still get in.
  return count_ + reserve < caps_.total && by_user + reserve < caps_.PerUser();
}

void PeerLimits::Add(const Peer& peer) {
  ++count_;
  ++by_process_[peer.pid];
  ++by_user_[peer.uid];
}

void PeerLimits::Remove(const Peer& peer) {
  --count_;
  // Entries are dropped at zero, so the maps do not grow with every pid ever seen.
  if (--by_process_[peer.pid] == 0) by_process_.erase(peer.pid);
  if (--by_user_[peer.uid] == 0) by_user_.erase(peer.uid);
}

}  // namespace cfgtree
