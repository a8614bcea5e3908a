// A descriptor a library opens for itself never stays on 0, 1 or 2. A
// caller that closed its standard streams gets the lowest free numbers
// back from open() and socket(); its next printf() or read() from stdin
// would then go to our socket or file (a listing written into a daemon's
// connection).
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace wto {

// `fd`, just opened, when it is 3 or more; else a close-on-exec copy of it
// at 3 or above, with `fd` closed. -1 (errno kept) when `fd` is -1 or no
// number at 3 or above is free: then nothing stays open.
inline int OffStandardStreams(int fd) noexcept {
  if (fd < 0 || fd > STDERR_FILENO) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  const int error = errno;
  ::close(fd);
  errno = error;
  return moved;
}

}  // namespace wto
