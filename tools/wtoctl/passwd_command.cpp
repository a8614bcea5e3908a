#include "passwd_command.hpp"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "commands.hpp"
#include "exit_codes.hpp"
#include "wto.h"

namespace wtoctl {
namespace {

// One more than check_passwd accepts, so that a longer line is seen as such
// rather than cut to a prefix that could match.
constexpr std::size_t kPasswordRoom = 513;

// The password, wiped however the command ends.
class Password {
 public:
  Password() = default;
  Password(const Password&) = delete;
  Password& operator=(const Password&) = delete;
  ~Password() { explicit_bzero(text_, sizeof text_); }

  const char* text() const { return text_; }
  bool too_long() const { return too_long_; }

  // Reads up to the first newline (dropped) or end of file, byte by byte so
  // that nothing of it is left in a stdio buffer.
  bool Read(int fd) {
    std::size_t length = 0;
    for (;;) {
      char byte = 0;
      const ssize_t got = ::read(fd, &byte, 1);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return false;
      if (got == 0 || byte == '\n') break;
      if (length + 1 < sizeof text_) {
        text_[length++] = byte;
      } else {
        too_long_ = true;
      }
      byte = 0;
    }
    return true;
  }

 private:
  char text_[kPasswordRoom] = {};
  bool too_long_ = false;
};

// Terminal settings to put back, also from a signal that ends the command.
termios saved_settings;
volatile sig_atomic_t settings_saved = 0;
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void RestoreAndReraise(int signal_number) {
  if (settings_saved) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_settings);
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

// Echo off on the terminal for the object's lifetime.
class NoEcho {
 public:
  NoEcho() {
    if (::tcgetattr(STDIN_FILENO, &saved_settings) != 0) return;
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
      struct sigaction action{};
      action.sa_handler = RestoreAndReraise;
      sigemptyset(&action.sa_mask);
      ::sigaction(kEndingSignals[i], &action, &previous_[i]);
    }
    settings_saved = 1;
    termios quiet = saved_settings;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    active_ = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
  }
  NoEcho(const NoEcho&) = delete;
  NoEcho& operator=(const NoEcho&) = delete;
  ~NoEcho() {
    if (!settings_saved) return;
    if (active_) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_settings);
    settings_saved = 0;
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) ::sigaction(kEndingSignals[i], &previous_[i], nullptr);
  }

 private:
  struct sigaction previous_[std::size(kEndingSignals)] = {};
  bool active_ = false;
};

bool ReadPassword(Password& password) {
  if (!::isatty(STDIN_FILENO)) return password.Read(STDIN_FILENO);
  std::fputs("Password: ", stderr);
  std::fflush(stderr);
  const NoEcho quiet;
  return password.Read(STDIN_FILENO);
}

}  // namespace

int RunPasswd(const char* name) {
  if (name == nullptr || name[0] == '\0') return UsageError("a user name cannot be empty: ''");
  Password password;
  if (!ReadPassword(password)) {
    std::fprintf(stderr, "wtoctl: cannot read the password: %s\n", std::strerror(errno));
    return kUsage;
  }
  const bool matches = !password.too_long() && check_passwd(name, password.text()) == 1;
  std::printf("%s: password %s\n", name, matches ? "matches" : "does not match");
  std::fflush(stdout);
  return matches ? 0 : 1;
}

}  // namespace wtoctl
