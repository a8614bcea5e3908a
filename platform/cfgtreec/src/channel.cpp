/*
 * Carries one request at a time over a kept Unix stream connection. Call() forgets a descriptor
 * that is no longer its socket, connects if none is left, then sends the request and reads the
 * reply; a failed exchange closes the connection, so a late reply cannot pass for the next one's.
 * Connect() vets the peer before a byte is written, and Pin() records the identity it compares
 * with. Nothing here locks, so callers must serialize their calls.
 */
#include "channel.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cfgtree/off_standard_streams.hpp"
#include "cfgtree/trusted_daemon.hpp"

namespace cfgtreec {
namespace wire = cfgtree::wire;
namespace {

// Receive() saw the connection end before any byte of the reply.
constexpr int kClosedBeforeReply = -ECONNRESET;

// Errors that mean the connection had ended. A timeout is not among them: the daemon may still be
// working on the request.
bool Retryable(int rc) { return rc == -EPIPE || rc == -ECONNRESET || rc == -ENOTCONN; }

}  // namespace

int Channel::Connect() {
  sockaddr_un addr{};
  // The terminating NUL must fit too: of Linux's 108 bytes a path can use 107.
  if (socket_.size() >= sizeof addr.sun_path) return -ENAMETOOLONG;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, socket_.c_str(), socket_.size() + 1);
  cfgtree::UniqueFd fd(cfgtree::OffStandardStreams(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)));
  if (!fd) return -errno;
  // Bounds each single send or receive, not the round trip. Expiry shows up as EAGAIN, which
  // Send() and Receive() turn into -ETIMEDOUT.
  const timeval timeout{kTimeoutSeconds, 0};
  ::setsockopt(fd.Get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd.Get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  while (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINTR) return -errno;
  }
  // Before the first request: an impostor bound at a shared socket path
  // must not read or change our tree.
  Peer peer;
  if (const int rc = ReadPeer(fd.Get(), &peer); rc != 0) return rc;
  if (!cfgtree::TrustedDaemon(peer.uid, ::geteuid(), socket_)) return -EPERM;
  if (pins_ > 0 && !(peer.identity == pinned_)) return -ESTALE;
  struct stat st{};
  if (::fstat(fd.Get(), &st) != 0) return -errno;
  // Members change only after every check has passed, so a refused peer never becomes the
  // channel's connection.
  peer_ = peer.identity;
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  fd_ = std::move(fd);
  return 0;
}

void Channel::ForgetIfNotOurs() {
  if (!fd_.Valid()) return;
  struct stat st{};
  const bool ours = ::fstat(fd_.Get(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == dev_ && st.st_ino == ino_;
  if (!ours) fd_.Release();
}

int Channel::Send(wire::Op op, std::string_view key, std::string_view value) {
  char header[wire::kRequestHeader];
  wire::EncodeRequestHeader(op, key.size(), value.size(), header);
  iovec iov[3] = {
      {header, sizeof header},
      {const_cast<char*>(key.data()), key.size()},
      {const_cast<char*>(value.data()), value.size()},
  };
  msghdr msg{};
  msg.msg_iov = iov;
  msg.msg_iovlen = 3;
  for (;;) {
    const ssize_t n = ::sendmsg(fd_.Get(), &msg, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN ? -ETIMEDOUT : -errno;
    }
    // Partial send (large value, full socket buffer): skip what went out.
    auto left = static_cast<std::size_t>(n);
    // With pieces of 10, 5 and 100 bytes and n = 40, the first two are dropped, left becomes 25,
    // and the third resumes at its byte 25 with 75 to go. An empty piece is passed over even when
    // left is 0.
    while (msg.msg_iovlen > 0 && left >= msg.msg_iov[0].iov_len) {
      left -= msg.msg_iov[0].iov_len;
      ++msg.msg_iov;
      --msg.msg_iovlen;
    }
    if (msg.msg_iovlen == 0) return 0;
    msg.msg_iov[0].iov_base = static_cast<char*>(msg.msg_iov[0].iov_base) + left;
    msg.msg_iov[0].iov_len -= left;
  }
}

int Channel::Receive(wire::Reply* reply) {
  if (in_.size() < 4096) in_.resize(4096);
  std::size_t have = 0;
  for (;;) {
    std::size_t frame = 0;
    switch (wire::ParseReply(std::string_view(in_.data(), have), reply, &frame)) {
      case wire::Parse::kOk:
        // One request is in flight at a time: anything more is garbage.
        return have == frame ? 0 : -EPROTO;
      case wire::Parse::kMalformed:
      case wire::Parse::kOversized:
        return -EPROTO;
      case wire::Parse::kIncomplete:
        if (frame > in_.size()) in_.resize(frame);
        break;
    }
    const ssize_t n = ::recv(fd_.Get(), in_.data() + have, in_.size() - have, 0);
    if (n > 0) {
      have += static_cast<std::size_t>(n);
    } else if (n == 0) {
      // An end part way through a reply is -EPROTO, which Call() does not retry.
      return have == 0 ? kClosedBeforeReply : -EPROTO;
    } else if (errno == EAGAIN) {
      return -ETIMEDOUT;
    } else if (errno != EINTR) {
      return -errno;
    }
  }
}

int Channel::Pin(PeerIdentity* identity) {
  ForgetIfNotOurs();
  // A connection whose daemon has gone since its last reply reads as
  // ended: pin the daemon serving now, not the one that went.
  if (fd_.Valid()) {
    char byte = 0;
    const ssize_t n = ::recv(fd_.Get(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    // Only "nothing to read yet" or an interrupted peek keeps the connection: 0 means it ended,
    // and a waiting byte belongs to no request.
    if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) fd_.Reset();
  }
  if (!fd_.Valid()) {
    if (const int rc = Connect(); rc != 0) return rc;
  }
  // Only the first pin records an identity; later ones add to the count and get the same one back.
  if (pins_ == 0) {
    if (!peer_.Known()) return -ESRCH;
    pinned_ = peer_;
  }
  ++pins_;
  *identity = pinned_;
  return 0;
}

int Channel::Call(wire::Op op, std::string_view key, std::string_view value, wire::Reply* reply) {
  // Not ours any more: connect anew.
  ForgetIfNotOurs();
  for (int attempt = 0;; ++attempt) {
    // Noted before connecting, because only a kept connection may have died unnoticed. If it fails
    // with -EPIPE, the second pass connects anew, reused is false, and that pass's result is
    // final.
    const bool reused = fd_.Valid();
    if (!reused) {
      if (const int rc = Connect(); rc != 0) return rc;
    }
    int rc = Send(op, key, value);
    if (rc == 0) rc = Receive(reply);
    if (rc == 0) return 0;
    fd_.Reset();
    if (!reused || attempt > 0 || !Retryable(rc)) return rc;
  }
}

}  // namespace cfgtreec
