#include "daemon/detach.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

namespace cfgtree {

Status Detach::Start(std::optional<int>* parent_exit) {
  parent_exit->reset();
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return Status::FromErrno("pipe");
  UniqueFd from_child(ends[0]);
  UniqueFd to_parent(ends[1]);
  const pid_t child = ::fork();
  if (child < 0) return Status::FromErrno("fork");
  if (child == 0) {
    to_parent_ = std::move(to_parent);
    return {};
  }
  to_parent.Reset();
  char ready = 0;
  ssize_t n = 0;
  while ((n = ::read(from_child.Get(), &ready, 1)) < 0 && errno == EINTR) {
  }
  if (n == 1) {
    *parent_exit = 0;
    return {};
  }
  // The child ended before serving; its status (and its message) tell why.
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      // No status to pass on: with SIGCHLD ignored, as a caller may leave
      // it, the child was reaped unseen.
      *parent_exit = 1;
      return {};
    }
  }
  if (WIFEXITED(status)) {
    *parent_exit = WEXITSTATUS(status);
    return {};
  }
  return {-ECHILD, "the daemon was killed by signal " + std::to_string(WTERMSIG(status)) + " before it served"};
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
