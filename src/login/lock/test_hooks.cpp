// Test builds only (compiled with WTO_LOCK_HOOKS). WTO_LOCK_HOOK holds
// "WFD RFD POINTS": at each point whose letter is in POINTS, the first time
// it is reached, the letter is written to WFD; at kJudged and kHeld the
// caller then waits until one byte can be read from RFD.
#ifdef WTO_LOCK_HOOKS
#include "login/lock/test_hooks.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace wto::login {

void AtLockPoint(LockPoint point) noexcept {
  static std::string reached;
  const char* hook = std::getenv("WTO_LOCK_HOOK");
  int wfd = -1;
  int rfd = -1;
  char points[8] = {};
  if (hook == nullptr || std::sscanf(hook, "%d %d %7s", &wfd, &rfd, points) != 3) return;
  const char letter = static_cast<char>(point);
  if (std::strchr(points, letter) == nullptr || reached.find(letter) != std::string::npos) return;
  reached += letter;
  if (::write(wfd, &letter, 1) != 1) return;
  if (point == LockPoint::kEntryBusy) return;
  char go = 0;
  while (::read(rfd, &go, 1) < 0 && errno == EINTR) {
  }
}

}  // namespace wto::login
#endif
