// Listening TCP sockets on given addresses, all on one port.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace webadmin {

// An open descriptor, closed when its owner ends unless released.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

struct Listeners {
  std::vector<Fd> sockets;   // in the order of the addresses
  std::vector<bool> is_ipv6;
  std::uint16_t port = 0;
  std::string error;         // why none could be opened, when sockets is empty
};

// Binds and listens on every address (numeric IPv4 or IPv6 text) at `port`.
// Port 0 lets the kernel pick a free port for the first address and takes
// the same one for the others (retrying when it is taken there).
Listeners Listen(const std::vector<std::string>& addresses, std::uint16_t port);

}  // namespace webadmin
