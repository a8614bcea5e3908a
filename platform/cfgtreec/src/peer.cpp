#include "peer.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "cfgtree/off_standard_streams.hpp"
#include "cfgtree/unique_fd.hpp"

namespace cfgtreec {
namespace {

// Field 22 of /proc/PID/stat, or 0. The command name (field 2) is in
// parentheses and may hold blanks and parentheses itself: count the fields
// after its last ')'.
std::uint64_t StartTime(pid_t pid) {
  if (pid <= 0) return 0;
  char name[64];
  std::snprintf(name, sizeof name, "/proc/%d/stat", static_cast<int>(pid));
  const cfgtree::UniqueFd fd(cfgtree::OffStandardStreams(::open(name, O_RDONLY | O_CLOEXEC)));
  if (!fd) return 0;
  char text[1024];
  ssize_t n = 0;
  do {
    n = ::read(fd.Get(), text, sizeof text - 1);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return 0;
  const std::string_view stat(text, static_cast<std::size_t>(n));
  const std::size_t close = stat.rfind(')');
  if (close == std::string_view::npos) return 0;
  // After ") " come field 3 (state) on: field 22 is the 20th of them.
  std::size_t at = close + 1;
  for (int field = 3; field < 22; ++field) {
    at = stat.find(' ', at + 1);
    if (at == std::string_view::npos) return 0;
  }
  text[n] = '\0';
  return std::strtoull(text + at + 1, nullptr, 10);
}

}  // namespace

int ReadPeer(int fd, Peer* peer) {
  ucred cred{};
  socklen_t size = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) return -errno;
  peer->uid = cred.uid;
  peer->identity = {cred.pid, StartTime(cred.pid)};
  return 0;
}

}  // namespace cfgtreec
