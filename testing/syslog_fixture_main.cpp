// wto-syslog-fixture FILE [COMMAND [ARG...]]: the test syslog daemon (see
// syslog.hpp) for tests that are not written in C++. Without a command it
// prints "ready" once records reach FILE and stops at EOF on its standard
// input or at SIGTERM/SIGINT; with one it runs the command with the daemon
// up and exits with the command's status.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>

#include <sys/wait.h>
#include <unistd.h>

#include "sandbox.hpp"
#include "syslog.hpp"

namespace {

volatile sig_atomic_t stop_asked = 0;
void AskStop(int) { stop_asked = 1; }

// Blocks until EOF on stdin or a stop signal (which interrupts the read).
void WaitForEnd() {
  struct sigaction stop {};
  stop.sa_handler = AskStop;
  sigemptyset(&stop.sa_mask);
  ::sigaction(SIGTERM, &stop, nullptr);
  ::sigaction(SIGINT, &stop, nullptr);
  char byte = 0;
  while (stop_asked == 0) {
    const ssize_t n = ::read(0, &byte, 1);
    if (n == 0 || (n < 0 && errno != EINTR)) return;
  }
}

int RunCommand(char** argv) {
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) return 125;
  if (child == 0) {
    ::execvp(argv[0], argv);
    std::fprintf(stderr, "wto-syslog-fixture: %s: %s\n", argv[0], std::strerror(errno));
    std::_Exit(127);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return 125;
  }
  return wto::sandbox::ExitCode(status);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argv[1][0] == '-') {
    std::fprintf(argc >= 2 && std::strcmp(argv[1], "--help") == 0 ? stdout : stderr,
                 "usage: wto-syslog-fixture FILE [COMMAND [ARG...]]\n"
                 "Inside the sandbox, runs rsyslogd on /dev/log writing every record to FILE.\n"
                 "Without COMMAND: prints \"ready\", stops at EOF on stdin or SIGTERM.\n"
                 "With COMMAND: runs it, stops, exits with its status.\n");
    return argc >= 2 && std::strcmp(argv[1], "--help") == 0 ? 0 : 2;
  }
  try {
    wto::sandbox::Syslog log;
    log.Start(argv[1]);
    if (argc > 2) {
      const int rc = RunCommand(argv + 2);
      log.Stop();
      return rc;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    WaitForEnd();
    log.Stop();
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "wto-syslog-fixture: %s\n", e.what());
    return 125;
  }
}
