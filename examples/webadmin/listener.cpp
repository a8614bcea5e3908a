/*
 * Opens one listening TCP socket per numeric address, all on the same port, and keeps either all
 * of them or none. Listen() passes each address to BindOne(); a failure closes the sockets already
 * opened in that round and leaves the reason in the result. With port 0, PortOf() reads back what
 * the kernel gave the first socket, and the other addresses must then get that port too. Fd owns
 * each descriptor throughout, so an early return closes it.
 */
#include "listener.hpp"

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace webadmin {

Fd& Fd::operator=(Fd&& other) noexcept {
  // Without this test a self-move would close the descriptor and then keep its stale number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

struct Bound {
  Fd fd;
  bool ipv6 = false;
  int error = 0;  // errno of the failed step
};

Bound BindOne(const std::string& address, std::uint16_t port) {
  sockaddr_storage storage{};
  socklen_t length = 0;
  bool ipv6 = false;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    length = sizeof *v4;
  } else if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    length = sizeof *v6;
    ipv6 = true;
  } else {
    return {Fd{}, false, EINVAL};
  }
  Fd fd(::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return {Fd{}, ipv6, errno};
  const int on = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (ipv6) ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  // On failure errno is copied into the result before fd's destructor runs, so close() cannot
  // overwrite it.
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&storage), length) != 0 || ::listen(fd.get(), 64) != 0)
    return {Fd{}, ipv6, errno};
  return {std::move(fd), ipv6, 0};
}

std::uint16_t PortOf(int fd) {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) return 0;
  if (storage.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
  return ntohs(reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
}

}  // namespace

Listeners Listen(const std::vector<std::string>& addresses, std::uint16_t port) {
  constexpr int kAttempts = 20;
  Listeners out;
  if (addresses.empty()) {
    out.error = "no address to listen on";
    return out;
  }
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    out = Listeners{};
    std::uint16_t want = port;
    bool retry = false;
    for (const auto& address : addresses) {
      Bound b = BindOne(address, want);
      if (b.error != 0) {
        out.sockets.clear();
        out.is_ipv6.clear();
        out.error = address + ": " + std::strerror(b.error);
        retry = port == 0 && want != 0 && b.error == EADDRINUSE;
        break;
      }
      if (want == 0) want = PortOf(b.fd.get());
      out.sockets.push_back(std::move(b.fd));
      out.is_ipv6.push_back(b.ipv6);
    }
    if (!out.sockets.empty()) {
      out.port = want;
      return out;
    }
    if (!retry) return out;
  }
  return out;
}

}  // namespace webadmin
