// The listening socket, put in place only once it accepts connections.
#pragma once

#include <string>

#include "cfgtree/status.hpp"
#include "cfgtree/unique_fd.hpp"

namespace cfgtree {

// The socket's directory (held open, so the daemon may chdir away) and the
// socket's name in it.
struct SocketPlace {
  UniqueFd dir;
  std::string name;
};

// Opens the directory of `socket`, which must pass CheckSocketFolder.
Status OpenSocketPlace(const std::string& socket, SocketPlace* place);

// Refuses (-EPERM, saying why) a directory where another user could remove
// or replace the socket and the pid file: one owned by a user other than
// root and the daemon's own, or one that group or others may write without
// the sticky bit. `name` is the directory's path, for the message.
Status CheckSocketFolder(int dir, const std::string& name);

// Binds and listens under a temporary name in the socket's directory, makes
// it 0600 and renames it onto the socket's name: the socket appears only
// when a connect would succeed, and a stale one is replaced atomically.
// Changes the working directory (bind takes a path); the caller chdirs after.
// The listening socket goes to *listener.
Status Listen(const SocketPlace& place, UniqueFd* listener);

// Removes the socket at its name.
void RemoveSocket(const SocketPlace& place);

}  // namespace cfgtree
