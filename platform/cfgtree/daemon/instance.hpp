// One daemon per socket: "<SOCKET>.pid" is created and flock()ed for the
// daemon's lifetime and holds its pid. Only a file of the daemon's own user
// is taken as its pid file.
#pragma once

#include <cerrno>
#include <string>
#include <sys/types.h>

#include "cfgtree/status.hpp"
#include "cfgtree/unique_fd.hpp"

namespace cfgtree {

class InstanceLock {
 public:
  // The code of a lock another daemon holds.
  static constexpr int kBusy = -EWOULDBLOCK;

  // dir: the socket's directory; name: the pid file's name in it. OK once
  // held, kBusy or another failure.
  Status Acquire(int dir, const std::string& name);
  // Whether the pid file at the name is still the one locked: a removed one
  // is made and locked anew, a replaced one is locked in its place. kBusy:
  // another daemon holds the file now at the name.
  Status Renew();
  // Removes the pid file while the lock is still held.
  void Release();
  // Lets go of the lock and leaves the name alone (another daemon's now).
  void Abandon() { fd_.Reset(); }
  ~InstanceLock() { Release(); }

  // The pid written by whoever holds the lock, or -1.
  static pid_t Holder(int dir, const std::string& name);

  // OK when the lock's holder serves `socket` (a name in dir): the pid
  // file is the daemon user's and the process listening at the socket is
  // the one it names, waited for a little while the holder starts. Else
  // why not: a squatter's pid file, or a holder that does not serve.
  // Sets *holder to the pid the file names, or -1.
  static Status HolderServes(int dir, const std::string& name, const std::string& socket, pid_t* holder);

 private:
  int dir_ = -1;
  std::string name_;
  UniqueFd fd_;
};

}  // namespace cfgtree
