// The event loop: one thread, epoll, level-triggered.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "cfgtree/status.hpp"
#include "cfgtree/unique_fd.hpp"
#include "daemon/connection.hpp"
#include "daemon/peer_limits.hpp"

namespace cfgtree {

class Service;
class SocketKeeper;

class Server {
 public:
  // signals: a signalfd; when it becomes readable, Run returns. keeper
  // (may be null) is asked now and then whether the socket path still leads
  // here.
  Server(UniqueFd listener, UniqueFd signals, Service& service, SocketKeeper* keeper);

  enum class Stop { kSignal, kDisplaced, kFailed };
  // kSignal after a stop signal, kDisplaced when another daemon took the
  // socket path over, kFailed (with *failure) when the loop cannot go on.
  Stop Run(Status* failure);

 private:
  void AcceptAll();
  void Shed();
  void Add(UniqueFd fd, const Peer& peer);
  void Dispatch(int fd, std::uint32_t events);
  void Update(Connection& c);
  void Drop(int fd);
  void DeliverReloads();
  bool KeepSocket();  // false: displaced
  void Watch(int fd);
  void PauseListening();
  void ResumeListening();

  UniqueFd epoll_;
  UniqueFd listener_;
  UniqueFd signals_;
  UniqueFd reserve_;  // spare descriptor, given up to accept-and-close on EMFILE
  Service& service_;
  SocketKeeper* keeper_;
  std::vector<std::unique_ptr<Connection>> connections_;  // by descriptor
  std::unordered_map<std::uint64_t, int> by_id_;           // connection id to descriptor
  std::uint64_t next_id_ = 1;
  PeerLimits limits_;
  bool listening_ = true;
  bool reloads_watched_ = false;  // the service's reload events are in epoll
};

// The total connection cap: what RLIMIT_NOFILE leaves after the daemon's
// own descriptors, at most kMaxConnections.
inline constexpr std::size_t kMaxConnections = 1024;
std::size_t DefaultMaxConnections();

}  // namespace cfgtree
