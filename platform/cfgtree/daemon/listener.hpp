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

// Opens the directory of `socket`.
Status OpenSocketPlace(const std::string& socket, SocketPlace* place);

// Binds and listens under a temporary name in the socket's directory, makes
// it 0600 and renames it onto the socket's name: the socket appears only
// when a connect would succeed, and a stale one is replaced atomically.
// Changes the working directory (bind takes a path); the caller chdirs after.
// The listening socket goes to *listener.
Status Listen(const SocketPlace& place, UniqueFd* listener);

// Removes the socket at its name.
void RemoveSocket(const SocketPlace& place);

}  // namespace cfgtree
