#include "daemon/socket_keeper.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace cfgtree {

bool SocketKeeper::AtName(struct stat* st) const {
  return ::fstatat(place_.dir.Get(), place_.name.c_str(), st, AT_SYMLINK_NOFOLLOW) == 0;
}

void SocketKeeper::Remember() {
  struct stat st {};
  if (!AtName(&st)) return;
  dev_ = st.st_dev;
  ino_ = st.st_ino;
}

SocketKeeper::State SocketKeeper::Check(UniqueFd* listener) {
  std::string error;
  switch (lock_.Renew(&error)) {
    case InstanceLock::Result::kHeld:
      break;
    case InstanceLock::Result::kBusy:
      return State::kDisplaced;
    case InstanceLock::Result::kError:
      if (!told_) std::fprintf(stderr, "cfgtree: %s\n", error.c_str());
      told_ = true;
      break;  // still the only daemon for all that is known
  }
  struct stat st {};
  const bool present = AtName(&st);
  if (present && S_ISSOCK(st.st_mode) && st.st_dev == dev_ && st.st_ino == ino_) return State::kIntact;
  if (present && S_ISDIR(st.st_mode)) ::unlinkat(place_.dir.Get(), place_.name.c_str(), AT_REMOVEDIR);

  UniqueFd fresh = Listen(place_, &error);
  // Listen entered the socket's directory; the daemon lives in "/".
  if (::chdir("/") != 0 && !told_) std::perror("cfgtree: chdir /");
  if (!fresh) {
    if (!told_) std::fprintf(stderr, "cfgtree: cannot put the socket back: %s\n", error.c_str());
    told_ = true;
    return State::kIntact;  // tried again next time
  }
  told_ = false;
  Remember();
  *listener = std::move(fresh);
  return State::kReplaced;
}

}  // namespace cfgtree
