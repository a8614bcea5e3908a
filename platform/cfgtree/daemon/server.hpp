// The event loop: one thread, epoll, level-triggered.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "cfgtree/unique_fd.hpp"
#include "daemon/connection.hpp"

namespace cfgtree {

class Service;

class Server {
 public:
  // signals: a signalfd; when it becomes readable, Run returns.
  Server(UniqueFd listener, UniqueFd signals, Service& service);

  // 0 after a stop signal, -errno when the loop cannot go on.
  int Run();

 private:
  void AcceptAll();
  bool PeerAllowed(int fd) const;
  void Shed();
  void Add(UniqueFd fd);
  void Dispatch(int fd, std::uint32_t events);
  void Update(Connection& c);
  void Drop(int fd);
  void PauseListening();
  void ResumeListening();

  UniqueFd epoll_;
  UniqueFd listener_;
  UniqueFd signals_;
  UniqueFd reserve_;  // spare descriptor, given up to accept-and-close on EMFILE
  Service& service_;
  std::vector<std::unique_ptr<Connection>> connections_;  // by descriptor
  std::size_t count_ = 0;
  std::size_t max_connections_;
  bool listening_ = true;
};

// RLIMIT_NOFILE less room for the daemon's own descriptors.
std::size_t DefaultMaxConnections();

}  // namespace cfgtree
