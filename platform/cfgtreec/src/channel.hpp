// One connection of this process to one daemon socket.
#pragma once

#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

#include "cfgtree/unique_fd.hpp"
#include "cfgtree/wire.hpp"
#include "peer.hpp"

namespace cfgtreec {

class Channel {
 public:
  static constexpr int kTimeoutSeconds = 5;

  explicit Channel(std::string_view socket) : socket_(socket) {}

  const std::string& Socket() const { return socket_; }

  // In a child after fork(): the descriptor is shared with the parent, and
  // a reply could go to either process. Close the child's copy; the next
  // call connects anew. The pins are the parent's operations': the child
  // runs none of them.
  void Abandon() {
    fd_.Reset();
    pins_ = 0;
  }

  // Ends the connection (a request of it failed half way); the next call
  // connects anew.
  void Drop() {
    ForgetIfNotOurs();
    fd_.Reset();
  }

  // Sends one request and waits for its reply; reply->payload stays valid
  // until the next call. A connection found dead (the daemon restarted) is
  // replaced and the request sent once more, unless the channel is pinned
  // and the new connection reaches another daemon (-ESTALE, nothing sent).
  // A daemon of a uid neither root nor ours gets no request (-EPERM). 0 or
  // -errno of the transport; the daemon's own answer is in reply->status.
  int Call(cfgtree::wire::Op op, std::string_view key, std::string_view value, cfgtree::wire::Reply* reply);

  // Pins the channel to the daemon serving it now (connecting if needed)
  // until as many Unpin() calls: no request of it reaches another daemon.
  int Pin(PeerIdentity* identity);
  void Unpin() {
    if (pins_ > 0) --pins_;
  }
  bool Pinned() const { return pins_ > 0; }

 private:
  // Connects and checks the peer: -EPERM for an untrusted uid, -ESTALE for
  // another daemon than the pinned one.
  int Connect();
  int Send(cfgtree::wire::Op op, std::string_view key, std::string_view value);
  int Receive(cfgtree::wire::Reply* reply);

  // Forgets fd_ without closing it unless it is still the socket Connect()
  // made: a caller that closed every descriptor may have been given its
  // number for a file of its own, which closing would close.
  void ForgetIfNotOurs();

  std::string socket_;
  cfgtree::UniqueFd fd_;
  dev_t dev_ = 0;  // fd_'s identity when connected
  ino_t ino_ = 0;
  std::vector<char> in_;  // reply buffer, reused
  PeerIdentity peer_;     // who serves fd_
  PeerIdentity pinned_;   // who must serve it while pins_ > 0
  int pins_ = 0;
};

}  // namespace cfgtreec
