// A syslog daemon for tests: Debian's rsyslogd, started inside the sandbox
// with a configuration of its own (no system file, its pid file under
// /run), listening on the sandbox's private /dev/log and writing every
// message, of every facility, to a file the test names. One line a record:
//
//   2026-12-25T02:30:00.123456+00:00 authpriv.info wto-webadmin[42]: text
//
// (the time received, facility.severity, the ident with its pid as the
// sender gave it, the message). The file begins with the fixture's own
// probe record (ident "wto-syslog-fixture"), which Start() waits for.
//
// From C++:
//   wto::sandbox::Syslog log;
//   log.Start("/run/audit.log");
//   ...                                  // the program under test logs
//   EXPECT_TRUE(log.WaitFor("login of alice"));
//
// From Python or a shell, the command wto-syslog-fixture does the same:
//   wto-syslog-fixture FILE                starts, prints "ready" on stdout,
//                                          stops at EOF on stdin or SIGTERM
//   wto-syslog-fixture FILE CMD [ARG...]   runs CMD with the daemon up, stops
//                                          it, exits with CMD's status
// e.g. p = subprocess.Popen(["wto-syslog-fixture", path], stdin=PIPE,
// stdout=PIPE, text=True); assert p.stdout.readline() == "ready\n"; ...;
// p.stdin.close(); p.wait().
//
// Only one can run at a time in a sandbox (there is one /dev/log), and
// only inside the sandbox; Reset() kills it like any other daemon.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace wto::sandbox {

class Syslog {
 public:
  Syslog() = default;
  Syslog(const Syslog&) = delete;
  Syslog& operator=(const Syslog&) = delete;
  ~Syslog();

  // Starts rsyslogd writing to `file` (created, or appended to) and returns
  // once its probe record is in the file. Throws std::runtime_error, with
  // rsyslogd's own errors, when it does not come up within `bound`.
  void Start(const std::string& file, std::chrono::milliseconds bound = std::chrono::seconds(30));

  // Stops the daemon (SIGTERM, then waits for it): every record it received
  // before is in the file. Does nothing when not started.
  void Stop();

  // Every line of the file so far.
  std::vector<std::string> Lines() const;

  // The first line holding `text`, once it appears within `bound`.
  std::optional<std::string> WaitFor(std::string_view text,
                                     std::chrono::milliseconds bound = std::chrono::seconds(10)) const;

  const std::string& File() const { return file_; }

 private:
  std::string file_;
  std::string dir_;  // the configuration and rsyslogd's errors
  pid_t pid_ = -1;
};

}  // namespace wto::sandbox
