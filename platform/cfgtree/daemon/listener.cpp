/*
 * Checks the socket's directory, then builds the listening socket under a temporary name and
 * renames it into place. OpenSocketPlace yields the directory descriptor that Listen and
 * RemoveSocket work from, so both keep using the directory that was checked even if its path
 * changes later.
 */
#include "daemon/listener.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "cfgtree/dir_name.hpp"

namespace cfgtree {
namespace {

constexpr std::size_t kSunPath = sizeof(sockaddr_un{}.sun_path);

// The pid keeps the name distinct among running daemons. A name that leaves no room for the suffix
// and terminator in sun_path falls back to a short fixed prefix, still in the same directory.
std::string TempName(const std::string& name) {
  const std::string pid = std::to_string(::getpid());
  std::string temp = name + ".tmp." + pid;
  if (temp.size() >= kSunPath) temp = ".cfgtree.tmp." + pid;
  return temp;
}

}  // namespace

Status OpenSocketPlace(const std::string& socket, SocketPlace* place) {
  DirName split = SplitDirName(socket);
  place->name = std::move(split.name);
  place->dir.Reset(::open(split.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!place->dir) return Status::FromErrno("directory of " + socket);
  return CheckSocketFolder(place->dir.Get(), split.dir);
}

Status CheckSocketFolder(int dir, const std::string& name) {
  struct stat st {};
  if (::fstat(dir, &st) != 0) return Status::FromErrno("directory " + name);
  if (st.st_uid != 0 && st.st_uid != ::geteuid()) {
    return {-EPERM, "the socket's directory " + name + " belongs to uid " + std::to_string(st.st_uid) +
                        ", who could replace the socket; refusing to serve there"};
  }
  // With the sticky bit, as on /tmp, a writable directory passes, because users there cannot
  // remove or rename each other's files.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0) {
    return {-EPERM, "other users may write the socket's directory " + name +
                        " and it has no sticky bit; refusing to serve there"};
  }
  return {};
}

Status Listen(const SocketPlace& place, UniqueFd* listener) {
  const auto fail = [](const char* what) { return Status::FromErrno(what); };
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) return fail("socket");
  // The names below are relative, so sun_path has to hold only the file name and not the whole
  // path.
  if (::fchdir(place.dir.Get()) != 0) return fail("cannot enter the socket's directory");

  const std::string temp = TempName(place.name);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, temp.c_str(), temp.size() + 1);
  ::unlink(temp.c_str());
  if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return fail("bind");
  // The order matters: the mode is narrowed and the socket listens before the rename makes it
  // visible to clients.
  if (::chmod(temp.c_str(), 0600) != 0 || ::listen(fd.Get(), SOMAXCONN) != 0 ||
      ::rename(temp.c_str(), place.name.c_str()) != 0) {
    // The unlink may overwrite errno, which fail reads for its message.
    const int saved = errno;
    ::unlink(temp.c_str());
    errno = saved;
    return fail("cannot put the socket in place");
  }
  *listener = std::move(fd);
  return {};
}

void RemoveSocket(const SocketPlace& place) {
  // The instance lock keeps other daemons away, so a socket at the name is
  // ours; anything else put there by hand is left alone.
  struct stat st {};
  // A symbolic link at the name is examined itself, not followed, so it is left in place.
  if (::fstatat(place.dir.Get(), place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (S_ISSOCK(st.st_mode)) ::unlinkat(place.dir.Get(), place.name.c_str(), 0);
}

}  // namespace cfgtree
