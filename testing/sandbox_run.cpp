// wto-sandbox COMMAND [ARG...]: runs a command inside the test sandbox, for
// the demonstration and for trying wtoctl by hand without touching /run.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "sandbox.hpp"

int main(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    // Asked for, the usage is the output; otherwise it explains an error.
    std::fprintf(argc < 2 ? stderr : stdout,
                 "usage: wto-sandbox COMMAND [ARG...]\n"
                 "Runs COMMAND with a private /run (and /var/run, /var/lock), its own PID\n"
                 "namespace and the build's programs first on PATH. Every daemon started\n"
                 "inside ends with it.\n");
    return argc < 2 ? 2 : 0;
  }
  wto::sandbox::Enter();
  ::execvp(argv[1], argv + 1);
  std::fprintf(stderr, "wto-sandbox: %s: %s\n", argv[1], std::strerror(errno));
  return 127;
}
