// Which daemon the library may send its requests to. An impostor bound at a
// socket path in a folder others may write must not read or change a
// caller's tree, so a daemon must run as root or as the caller. Root also
// uses the daemon of a service uid (a table shared between root and the
// services that started it), but only where nobody else could have put it
// there: the socket file is that uid's, and so is its folder (or root's),
// with no write bit for group or others. A sticky bit does not help: in a
// shared folder anyone may bind the name once the daemon has left it.
#pragma once

#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string_view>

#include "support/who_may_change.hpp"

namespace wto {

// Allocates nothing, so that a caller may judge a daemon where an
// allocation must not fail (a lock's constructor): a socket path fits in
// sun_path, and one that does not names no daemon.
inline bool OnlyServiceCouldBind(uid_t daemon_uid, std::string_view socket_path) noexcept {
  char path[sizeof(sockaddr_un::sun_path)];
  if (socket_path.size() >= sizeof path || socket_path.find('\0') != std::string_view::npos) return false;
  std::memcpy(path, socket_path.data(), socket_path.size());
  path[socket_path.size()] = '\0';
  struct stat sock{};
  if (::lstat(path, &sock) != 0 || !S_ISSOCK(sock.st_mode) || sock.st_uid != daemon_uid) return false;
  // The folder: "." for a bare name, "/" for an entry of the root.
  const std::size_t slash = socket_path.rfind('/');
  const char* dir = ".";
  if (slash != std::string_view::npos) {
    path[slash == 0 ? 1 : slash] = '\0';
    dir = path;
  }
  return FolderOnlyRootOrMayChange(dir, daemon_uid);
}

// Whether the daemon listening as `daemon_uid` at `socket_path` may have
// the requests of a caller of effective uid `caller`.
inline bool TrustedDaemon(uid_t daemon_uid, uid_t caller, std::string_view socket_path) noexcept {
  if (daemon_uid == 0 || daemon_uid == caller) return true;
  return caller == 0 && OnlyServiceCouldBind(daemon_uid, socket_path);
}

}  // namespace wto
