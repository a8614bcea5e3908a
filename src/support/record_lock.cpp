#include <fcntl.h>

#include "support/no_cancellation.hpp"
#include "wto.h"

extern "C" int lock_reg(int fd, int cmd, int type, int64_t offset, int whence, int64_t len) {
  // Like every call of the library, no cancellation point, even where it
  // waits (F_SETLKW).
  const wto::NoCancellation no_cancellation;
  struct flock lock{};
  lock.l_type = static_cast<short>(type);
  lock.l_whence = static_cast<short>(whence);
  lock.l_start = static_cast<off_t>(offset);
  lock.l_len = static_cast<off_t>(len);
  return ::fcntl(fd, cmd, &lock);
}
