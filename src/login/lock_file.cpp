#include "login/lock_file.hpp"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "wto.h"

namespace wto::login {

TableLock::TableLock()
    // The lock folder is world-writable on many systems: never follow a
    // link planted there, and never leak the descriptor into a child. Only
    // the owner may open the file: any process that can read it could hold
    // a read lock and stall every login with it.
    : fd_(::open(kLockFile, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600)) {
  if (!fd_) return;
  int rc = 0;
  while ((rc = lock_reg(fd_.get(), F_SETLKW, F_WRLCK, 0, SEEK_SET, 0)) != 0 && errno == EINTR) {
  }
  held_ = rc == 0;
}

TableLock::~TableLock() {
  if (held_) lock_reg(fd_.get(), F_SETLKW, F_UNLCK, 0, SEEK_SET, 0);
}

}  // namespace wto::login
