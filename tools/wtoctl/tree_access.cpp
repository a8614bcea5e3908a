#include "tree_access.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "wto.h"

namespace wtoctl {
namespace {

bool OnPath(std::string_view program) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "";
  while (true) {
    const size_t colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    // An empty PATH entry means the current directory, as in a shell; an unset PATH is treated as
    // one such entry.
    if (dir.empty()) dir = ".";
    const std::string file = dir + "/" + std::string(program);
    if (::access(file.c_str(), X_OK) == 0) return true;
    if (colon == std::string_view::npos) return false;
    dirs.remove_prefix(colon + 1);
  }
}

// The errno of one connect() to the socket, 0 when it is accepted.
int ConnectError() {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The zeroed addr and the size less one keep the path terminated.
  std::strncpy(addr.sun_path, kPrivateSocket, sizeof addr.sun_path - 1);
  int rc = 0;
  while (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno == EINTR) continue;
    // Saved at once, since close() may change errno.
    rc = errno;
    break;
  }
  ::close(fd);
  return rc;
}

// The daemon serves only its own uid and root; anyone else is refused.
std::string RefusedUid() {
  struct stat st {};
  const uid_t me = ::geteuid();
  // A failed stat() also gives "", leaving ConnectError to find the cause.
  if (me == 0 || ::stat(kPrivateSocket, &st) != 0 || st.st_uid == me) return "";
  return "permission denied for uid " + std::to_string(me) + " (the daemon runs as uid " +
         std::to_string(st.st_uid) + "; only that uid and root may use it)";
}

std::string Diagnose() {
  if (std::string refused = RefusedUid(); !refused.empty()) return refused;
  switch (const int err = ConnectError()) {
    case 0:
      break;
    case ENOENT:
      return OnPath("cfgtree") ? "the private tree daemon did not come up" : "cfgtree is not on PATH";
    case ECONNREFUSED:
      return "the private tree daemon is not answering (nobody listens on " + std::string(kPrivateSocket) + ")";
    case EACCES:
      return "permission denied for uid " + std::to_string(::geteuid()) + " on " + kPrivateSocket;
    default:
      return std::string(kPrivateSocket) + ": " + std::strerror(err);
  }
  // The client's result does not say why (a platform's own client may give
  // -1 for every failure).
  return "the private tree daemon is not answering";
}

}  // namespace

std::string OpenPrivateTree() {
  const int started = init_xml_daemon();
  std::array<char, 16> count{};
  if (started == 0 && wto_xml_get_str("/wto/count", static_cast<int>(count.size()), count.data()) == 0) return "";
  // No count node is an empty table: the library tells that from a daemon
  // that failed, which the client's result alone does not.
  wto_node* records = nullptr;
  int entries = 0;
  if (started == 0 && wto_getTable(&records, &entries) == 0) {
    wto_freeTable(records);
    return "";
  }
  return Diagnose();
}

}  // namespace wtoctl
