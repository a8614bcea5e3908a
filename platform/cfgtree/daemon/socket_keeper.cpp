/*
 * Check renews the instance lock first, then compares what is at the socket name with the device
 * and inode noted by Remember, and on a mismatch has Listen make a fresh socket and notes that
 * one. Trouble other than a busy lock is printed once and does not displace the daemon.
 */
#include "daemon/socket_keeper.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace cfgtree {

bool SocketKeeper::AtName(struct stat* st) const {
  // A symbolic link is examined itself, so even one leading to our own socket counts as a
  // mismatch.
  return ::fstatat(place_.dir.Get(), place_.name.c_str(), st, AT_SYMLINK_NOFOLLOW) == 0;
}

void SocketKeeper::Remember() {
  struct stat st {};
  if (!AtName(&st)) return;
  dev_ = st.st_dev;
  ino_ = st.st_ino;
}

SocketKeeper::State SocketKeeper::Check(UniqueFd* listener) {
  if (const Status renewed = lock_.Renew(); renewed.code() == InstanceLock::kBusy) {
    return State::kDisplaced;
  } else if (!renewed.ok()) {
    if (!told_) std::fprintf(stderr, "cfgtree: %s\n", renewed.message().c_str());
    told_ = true;  // still the only daemon for all that is known
  }
  struct stat st {};
  const bool present = AtName(&st);
  if (present && S_ISSOCK(st.st_mode) && st.st_dev == dev_ && st.st_ino == ino_) return State::kIntact;
  // Removes only an empty directory; a full one stays.
  if (present && S_ISDIR(st.st_mode)) ::unlinkat(place_.dir.Get(), place_.name.c_str(), AT_REMOVEDIR);

  UniqueFd fresh;
  const Status listening = Listen(place_, &fresh);
  // Listen entered the socket's directory; the daemon lives in "/".
  if (::chdir("/") != 0 && !told_) std::perror("cfgtree: chdir /");
  if (!listening.ok()) {
    if (!told_) std::fprintf(stderr, "cfgtree: cannot put the socket back: %s\n", listening.message().c_str());
    told_ = true;
    return State::kIntact;  // tried again next time
  }
  // After a success, the next failure is news again and gets printed.
  told_ = false;
  Remember();
  *listener = std::move(fresh);
  return State::kReplaced;
}

}  // namespace cfgtree
