/*
 * Readies the process through three separate calls: descriptor cleanup, which walks /proc/self/fd
 * when close_range fails, the descriptor limit, and the session, signal and umask settings.
 */
#include "daemon/process_setup.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <vector>

namespace cfgtree {
namespace {

void CloseFromProc() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) {
    for (int fd = 3; fd < 1024; ++fd) ::close(fd);
    return;
  }
  std::vector<int> fds;
  const int own = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    // The entries "." and ".." read as 0 here, so the test for 3 and up drops them too.
    const int fd = std::atoi(entry->d_name);
    if (fd >= 3 && fd != own) fds.push_back(fd);
  }
  ::closedir(dir);
  for (const int fd : fds) ::close(fd);
}

}  // namespace

void SanitizeDescriptors() {
  if (::close_range(3, ~0U, 0) != 0) CloseFromProc();
  for (int fd = 0; fd < 3; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0) continue;
    // open takes the lowest free number: with only 2 closed it returns 2 itself, and closing it
    // again would undo the repair.
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0 && null != fd) {
      ::dup2(null, fd);
      ::close(null);
    }
  }
}

void RaiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

void DetachFromCaller() {
  if (::getpgrp() != ::getpid()) ::setsid();
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGHUP, SIG_IGN);
  ::umask(077);
}

}  // namespace cfgtree
