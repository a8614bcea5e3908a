// Keeps the socket path leading to this daemon.
//
// Someone may remove the socket, or put a file, a directory or another
// socket at its name, and the pid file with it. Then callers find no daemon,
// start one, and that one finds the socket taken. Looked at now and then,
// the path is set right again: a fresh listening socket is renamed onto the
// name (an empty directory in the way is removed first) and the pid file is
// made anew, the tree kept as it is. When the pid file at the name is
// locked by another daemon, that daemon owns the path and this one leaves.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "cfgtree/unique_fd.hpp"
#include "daemon/instance.hpp"
#include "daemon/listener.hpp"

namespace cfgtree {

class SocketKeeper {
 public:
  SocketKeeper(const SocketPlace& place, InstanceLock& lock) : place_(place), lock_(lock) {}

  // Notes the socket now at the name as this daemon's.
  void Remember();

  enum class State { kIntact, kReplaced, kDisplaced };
  // kReplaced: *listener is the fresh listening socket now at the name.
  State Check(UniqueFd* listener);

 private:
  bool AtName(struct stat* st) const;

  const SocketPlace& place_;
  InstanceLock& lock_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  bool told_ = false;  // a failure to set the path right is told once
};

}  // namespace cfgtree
