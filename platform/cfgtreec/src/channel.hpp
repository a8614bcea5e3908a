// One connection of this process to one daemon socket.
#pragma once

#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

#include "cfgtree/unique_fd.hpp"
#include "cfgtree/wire.hpp"

namespace cfgtreec {

class Channel {
 public:
  static constexpr int kTimeoutSeconds = 5;

  explicit Channel(std::string_view socket) : socket_(socket) {}

  const std::string& Socket() const { return socket_; }

  // In a child after fork(): the descriptor is shared with the parent, and
  // a reply could go to either process. Close the child's copy; the next
  // call connects anew.
  void Abandon() { fd_.Reset(); }

  // Ends the connection (a request of it failed half way); the next call
  // connects anew.
  void Drop() {
    ForgetIfNotOurs();
    fd_.Reset();
  }

  // Sends one request and waits for its reply; reply->payload stays valid
  // until the next call. A connection found dead (the daemon restarted) is
  // replaced and the request sent once more. 0 or -errno of the transport;
  // the daemon's own answer is in reply->status.
  int Call(cfgtree::wire::Op op, std::string_view key, std::string_view value, cfgtree::wire::Reply* reply);

 private:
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
};

}  // namespace cfgtreec
