#include "daemon/instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace cfgtree {

Status InstanceLock::Acquire(int dir, const std::string& name) {
  // A daemon that is leaving unlinks its pid file while locked; a lock taken
  // on such an unlinked file is worthless, so check it is still the one at
  // the name and try again if not.
  for (int attempt = 0; attempt < 100; ++attempt) {
    UniqueFd fd(::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return Status::FromErrno("cannot open " + name);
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
