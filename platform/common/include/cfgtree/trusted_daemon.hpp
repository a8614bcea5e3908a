// Which daemon a client may send its requests to. An impostor bound at a
// socket path in a folder others may write must not read or change a
// caller's tree, so a daemon must run as root or as the caller. Root also
// uses the daemon of a service uid (a table shared between root and the
// services that started it), but only where nobody else could have put it
// there: the socket file is that uid's, and so is its folder (or root's),
// with no write bit for group or others. A sticky bit does not help: in a
// shared folder anyone may bind the name once the daemon has left it.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

#include "cfgtree/dir_name.hpp"

namespace cfgtree {

inline bool OnlyServiceCouldBind(uid_t daemon_uid, std::string_view socket_path) {
  struct stat sock{};
  struct stat dir{};
  const DirName where = SplitDirName(socket_path);
  return ::lstat(std::string(socket_path).c_str(), &sock) == 0 && S_ISSOCK(sock.st_mode) &&
         sock.st_uid == daemon_uid && ::stat(where.dir.c_str(), &dir) == 0 && S_ISDIR(dir.st_mode) &&
         (dir.st_uid == 0 || dir.st_uid == daemon_uid) && (dir.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Whether the daemon listening as `daemon_uid` at `socket_path` may have
// the requests of a caller of effective uid `caller`.
inline bool TrustedDaemon(uid_t daemon_uid, uid_t caller, std::string_view socket_path) {
  if (daemon_uid == 0 || daemon_uid == caller) return true;
  return caller == 0 && OnlyServiceCouldBind(daemon_uid, socket_path);
}

}  // namespace cfgtree
