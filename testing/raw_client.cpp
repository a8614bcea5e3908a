/*
 * Exchanges framed requests and replies with the daemon over a plain Unix socket, leaving the
 * frame format to cfgtree::wire. Ask connects, has Call send one request and gather its reply,
 * then copies the payload out; Stat builds on Ask. ReadReply instead takes one frame off a
 * connection that may hold more.
 */
#include "raw_client.hpp"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace wto::sandbox {

namespace wire = cfgtree::wire;
using cfgtree::UniqueFd;

UniqueFd RawConnect(const std::string& socket, std::chrono::seconds reply_wait) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return fd;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
  if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return {};
  // Once the timeout is set, a recv that waits this long returns -1, which ReadReply and Call
  // report as ok = false.
  if (reply_wait != kWaitForEver) {
    const timeval timeout{static_cast<time_t>(reply_wait.count()), 0};
    ::setsockopt(fd.Get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  return fd;
}

bool SendBytes(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a closed peer an error return instead of a SIGPIPE that could end the
    // process. send may accept only part of the bytes, hence the loop.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

namespace {
bool ReadExactly(int fd, char* out, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::recv(fd, out, size, 0);
    if (n <= 0) return false;
    out += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}
}  // namespace

RawReply ReadReply(int fd) {
  std::string in(wire::kLengthBytes, '\0');
  if (!ReadExactly(fd, in.data(), in.size())) return {};
  wire::Reply reply;
  std::size_t size = 0;
  // Only the length prefix is in hand, so kIncomplete is the expected answer here; size then gives
  // the whole frame, prefix included, and the rest is read by exactly that much.
  if (wire::ParseReply(in, &reply, &size) != wire::Parse::kIncomplete || size < wire::kReplyHeader) return {};
  in.resize(size);
  if (!ReadExactly(fd, in.data() + wire::kLengthBytes, size - wire::kLengthBytes)) return {};
  if (wire::ParseReply(in, &reply, &size) != wire::Parse::kOk) return {};
  return {true, reply.status, std::string(reply.payload)};
}

ReplyView Call(int fd, wire::Op op, std::string_view key, std::string_view value, std::string& buffer) {
  buffer.clear();
  wire::AppendRequest(buffer, op, key, value);
  if (!SendBytes(fd, buffer)) return {};
  // Nothing else is outstanding, so whatever arrives belongs to this reply:
  // read in chunks, one recv for a short reply.
  buffer.clear();
  char chunk[4096];
  for (;;) {
    wire::Reply reply;
    std::size_t size = 0;
    if (wire::ParseReply(buffer, &reply, &size) == wire::Parse::kOk) return {true, reply.status, reply.payload};
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return {};
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

RawReply Ask(const std::string& socket, wire::Op op, std::string_view key, std::string_view value) {
  const UniqueFd fd = RawConnect(socket);
  if (!fd) return {};
  std::string buffer;
  const ReplyView reply = Call(fd.Get(), op, key, value, buffer);
  // The view points into the local buffer, so the payload is copied before returning.
  return {reply.ok, reply.status, std::string(reply.payload)};
}

bool PeerClosed(int fd) {
  char byte;
  for (;;) {
    // Bytes still queued are read and dropped, because end-of-file shows only after them.
    const ssize_t n = ::recv(fd, &byte, 1, 0);
    if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
    if (n < 0) return false;  // timeout: still open
  }
}

long Stat(const std::string& socket, std::string_view name) {
  const RawReply reply = Ask(socket, wire::Op::kStats, "");
  if (!reply.ok || reply.status != 0) return -1;
  // The added space keeps a name from matching a longer one: "get " is not found in "gets 4".
  const std::string key = std::string(name) + " ";
  const auto at = reply.payload.find(key);
  if (at == std::string::npos || (at != 0 && reply.payload[at - 1] != '\n')) return -1;
  return std::strtol(reply.payload.c_str() + at + key.size(), nullptr, 10);
}

}  // namespace wto::sandbox
