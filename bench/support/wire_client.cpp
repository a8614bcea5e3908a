/*
 * Speaks the daemon's request and reply protocol over a plain Unix socket. WireStat() goes through
 * the whole path: connect, one call, then a search of the text that came back.
 */
#include "support/wire_client.hpp"

#include <sys/socket.h>
#include <sys/un.h>

#include <cstdlib>
#include <cstring>

namespace bench {
namespace wire = cfgtree::wire;

cfgtree::UniqueFd WireConnect(const std::string& socket) {
  cfgtree::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return fd;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The zeroed struct and the byte held back keep the path terminated.
  std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
  if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return {};
  return fd;
}

WireReply WireCall(int fd, wire::Op op, std::string_view key, std::string_view value, std::string& buffer) {
  buffer.clear();
  wire::AppendRequest(buffer, op, key, value);
  for (std::string_view out = buffer; !out.empty();) {
    const ssize_t n = ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
    if (n <= 0) return {};
    out.remove_prefix(static_cast<std::size_t>(n));
  }
  buffer.clear();
  char chunk[4096];
  for (;;) {
    wire::Reply reply;
    std::size_t size = 0;
    // A reply may arrive in pieces, so the whole buffer is parsed again after each read until it
    // is complete.
    if (wire::ParseReply(buffer, &reply, &size) == wire::Parse::kOk) return {true, reply.status, reply.payload};
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return {};
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

long WireStat(const std::string& socket, std::string_view name) {
  const cfgtree::UniqueFd fd = WireConnect(socket);
  if (!fd) return -1;
  std::string buffer;
  const WireReply reply = WireCall(fd.Get(), wire::Op::kStats, {}, {}, buffer);
  if (!reply.ok || reply.status != 0) return -1;
  const std::string text(reply.payload);
  const std::string key = std::string(name) + " ";
  const auto at = text.find(key);
  // The name has to begin a line. For "requests 42" at the start of the text, the key is nine
  // bytes long and strtol reads 42 after it.
  if (at == std::string::npos || (at != 0 && text[at - 1] != '\n')) return -1;
  return std::strtol(text.c_str() + at + key.size(), nullptr, 10);
}

}  // namespace bench
