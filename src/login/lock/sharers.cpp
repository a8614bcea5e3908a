#include "login/lock/sharers.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "support/off_standard_streams.hpp"
#include "support/trusted_daemon.hpp"
#include "support/unique_fd.hpp"
#include "tree/private_tree.hpp"

namespace wto::login {
namespace {

// The owner of the daemon's socket file: who made it, since only its
// creator or root can own one. Root when there is none: the daemon root
// would then start is root's.
uid_t SocketOwner() {
  struct stat st{};
  return ::lstat(tree::kSocket, &st) == 0 && S_ISSOCK(st.st_mode) ? st.st_uid : 0;
}

// The uid the private daemon listens as: SO_PEERCRED gives the listener's
// credentials on a connected socket, whoever owns the socket file now. The
// connection is never blocking (a daemon with a full queue would hold us);
// nothing when it cannot be made.
std::optional<uid_t> DaemonListenerUid() {
  wto::UniqueFd fd(
      wto::OffStandardStreams(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)));
  if (!fd) return std::nullopt;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", tree::kSocket);
  while (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINTR) return std::nullopt;
  }
  ucred cred{};
  socklen_t size = sizeof cred;
  if (::getsockopt(fd.Get(), SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) return std::nullopt;
  return cred.uid;
}

}  // namespace

LockSharers::LockSharers() noexcept : self_(::geteuid()) {}

uid_t LockSharers::DaemonUid() {
  if (!daemon_) {
    // A daemon root's client would refuse is nobody to share the lock with.
    // When the socket file's owner stands in for a listener we cannot
    // reach, that owner is not known to serve anyone.
    const std::optional<uid_t> listening = self_ == 0 ? DaemonListenerUid() : self_;
    const uid_t listener = listening.value_or(SocketOwner());
    const bool trusted = wto::TrustedDaemon(listener, self_, tree::kSocket);
    daemon_ = trusted ? listener : 0;
    if (!trusted && listening) distrusted_ = listener;
  }
  return *daemon_;
}

bool LockSharers::SharersFile(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return false;
  if (st.st_uid == self_ || st.st_uid == 0) return true;
  return self_ == 0 && st.st_uid == DaemonUid();
}

bool LockSharers::OfDistrustedDaemon(const struct stat& st) {
  if (self_ != 0) return false;
  (void)DaemonUid();
  return distrusted_ != 0 && st.st_uid == distrusted_;
}

uid_t LockSharers::OwnerOfNewFile() { return self_ == 0 ? DaemonUid() : self_; }

bool LockSharers::SharesWithRoot() {
  if (self_ == 0) return true;
  const std::optional<uid_t> listener = DaemonListenerUid();
  return !listener || *listener == self_;
}

}  // namespace wto::login
