#include "wait.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include <sys/stat.h>

#include "cfgtree/dir_name.hpp"
#include "cfgtreec.h"

namespace cfgtreectl {
namespace {

// What waiting longer cannot mend.
bool Hopeless(int rc) { return rc == -ENAMETOOLONG || rc == -ENOTDIR || rc == -EACCES || rc == -EINVAL; }

// A daemon cannot make the socket's directory: without one, nobody ever
// answers there.
bool DirectoryMissing(const std::string& sock) {
  const std::string dir = cfgtree::SplitDirName(sock).dir;
  struct stat st {};
  return ::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode);
}

}  // namespace

int WaitForDaemon(const char* sock, double seconds) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  int rc = 0;
  while (true) {
    char root[1];
    rc = cfgtreec_get_wb(sock, 0, "/", root, sizeof root);
    if (rc == 0) return 0;
    if (rc == -ENOENT && DirectoryMissing(sock)) {
      std::fprintf(stderr, "cfgtreectl: %s: its directory does not exist\n", sock);
      return 1;
    }
    if (Hopeless(rc)) {
      std::fprintf(stderr, "cfgtreectl: %s: %s\n", sock, std::strerror(-rc));
      return 1;
    }
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Worded as a command that found no daemon is: "--wait SECS" is the
  // command, the client's reason the rest.
  std::fprintf(stderr, "cfgtreectl: --wait %g: %s\n", seconds, cfgtreec_last_error());
  return 1;
}

}  // namespace cfgtreectl
