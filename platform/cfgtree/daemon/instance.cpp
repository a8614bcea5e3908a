#include "daemon/instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace cfgtree {
namespace {

constexpr auto kHolderWait = std::chrono::seconds(2);  // for a daemon that has the lock but no socket yet

// Only a regular file of the daemon's own user is its pid file: another
// user's file at the name, in a shared directory, is a squatter's.
Status OwnPidFile(int fd, const std::string& name) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Status::FromErrno("cannot stat " + name);
  if (!S_ISREG(st.st_mode)) return {-EINVAL, "pid file " + name + " is not a regular file"};
  if (st.st_uid != ::geteuid()) {
    return {-EPERM, "pid file " + name + " belongs to uid " + std::to_string(st.st_uid) + ", not to this daemon's"};
  }
  return {};
}

// The pid of the process listening at the socket, or -1.
pid_t ServingPid(int dir, const std::string& socket) {
  sockaddr_un addr{};
  if (socket.size() >= sizeof addr.sun_path || ::fchdir(dir) != 0) return -1;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, socket.c_str(), socket.size() + 1);
  const UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd || ::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return -1;
  ucred cred{};
  socklen_t size = sizeof cred;
  if (::getsockopt(fd.Get(), SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) return -1;
  return cred.pid;
}

}  // namespace

Status InstanceLock::HolderServes(int dir, const std::string& name, const std::string& socket, pid_t* holder) {
  const auto deadline = std::chrono::steady_clock::now() + kHolderWait;
  for (;;) {
    UniqueFd fd(::openat(dir, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (fd) {
      if (Status own = OwnPidFile(fd.Get(), name); !own.ok()) return own;
    }
    *holder = Holder(dir, name);
    if (*holder > 0 && ServingPid(dir, socket) == *holder) return {};
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::string who = *holder > 0 ? "pid " + std::to_string(*holder) : "a process that wrote no pid";
  return {-EADDRINUSE, "pid file " + name + " is locked by " + who + ", which does not serve " + socket};
}

Status InstanceLock::Acquire(int dir, const std::string& name) {
  // A daemon that is leaving unlinks its pid file while locked; a lock taken
  // on such an unlinked file is worthless, so check it is still the one at
  // the name and try again if not.
  for (int attempt = 0; attempt < 100; ++attempt) {
    UniqueFd fd(::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
    if (!fd) return Status::FromErrno("cannot open " + name);
    if (Status own = OwnPidFile(fd.Get(), name); !own.ok()) return own;
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) return {kBusy, name + " is locked"};
      return Status::FromErrno("cannot lock " + name);
    }
    struct stat held {};
    struct stat named {};
    if (::fstat(fd.Get(), &held) != 0) continue;
    if (::fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || held.st_dev != named.st_dev ||
        held.st_ino != named.st_ino) {
      continue;
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd.Get(), 0) != 0 ||
        ::pwrite(fd.Get(), pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
      return Status::FromErrno("cannot write " + name);
    }
    dir_ = dir;
    name_ = name;
    fd_ = std::move(fd);
    return {};
  }
  return {-EAGAIN, "pid file " + name + " keeps being replaced"};
}

Status InstanceLock::Renew() {
  struct stat held {};
  struct stat named {};
  if (::fstat(fd_.Get(), &held) == 0 && ::fstatat(dir_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
    return {};
  }
  // The old lock stays held until the new one is.
  UniqueFd old = std::move(fd_);
  Status status = Acquire(dir_, name_);
  if (!status.ok()) fd_ = std::move(old);
  return status;
}

void InstanceLock::Release() {
  if (!fd_) return;
  ::unlinkat(dir_, name_.c_str(), 0);
  fd_.Reset();
}

pid_t InstanceLock::Holder(int dir, const std::string& name) {
  UniqueFd fd(::openat(dir, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return -1;
  char text[32] = {};
  if (::read(fd.Get(), text, sizeof text - 1) <= 0) return -1;
  const long pid = std::strtol(text, nullptr, 10);
  return pid > 0 ? static_cast<pid_t>(pid) : -1;
}

}  // namespace cfgtree
