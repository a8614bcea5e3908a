#include "daemon/detach.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace cfgtree {

std::optional<int> Detach::Start() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    std::fprintf(stderr, "cfgtree: pipe: %s\n", std::strerror(errno));
    return 1;
  }
  UniqueFd from_child(ends[0]);
  UniqueFd to_parent(ends[1]);
  const pid_t child = ::fork();
  if (child < 0) {
    std::fprintf(stderr, "cfgtree: fork: %s\n", std::strerror(errno));
    return 1;
  }
  if (child == 0) {
    to_parent_ = std::move(to_parent);
    return std::nullopt;
  }
  to_parent.Reset();
  char ready = 0;
  ssize_t n = 0;
  while ((n = ::read(from_child.Get(), &ready, 1)) < 0 && errno == EINTR) {
  }
  if (n == 1) return 0;
  // The child ended before serving; its status (and its message) tell why.
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return 1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  std::fprintf(stderr, "cfgtree: the daemon was killed by signal %d before it served\n", WTERMSIG(status));
  return 1;
}

void Detach::Ready() {
  if (!to_parent_) return;
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null >= 0) {
    for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
    if (null > 2) ::close(null);
  }
  const char ready = 1;
  while (::write(to_parent_.Get(), &ready, 1) < 0 && errno == EINTR) {
  }
  to_parent_.Reset();
}

}  // namespace cfgtree
