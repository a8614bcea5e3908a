// What an internal function of the stand-in that can fail returns: 0 or
// -errno, and with a failure the message that says what was being done.
// The functions pass it up and do not print it. main() turns a failure to
// start or of the event loop into text on stderr and an exit status, the
// reply writer turns a request's failure into its reply, and a running
// daemon logs the failures its loop goes on past (keeping the socket and
// pid file, a reload) on stderr.
#pragma once

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

namespace cfgtree {

class Status {
 public:
  Status() = default;  // success
  Status(int code, std::string message) : code_(code), message_(std::move(message)) {}

  // The failure of an errno value (positive, as errno holds it), told as
  // "what: reason".
  static Status FromCode(int error, const std::string& what) {
    return {-error, what + ": " + std::strerror(error)};
  }
  // The failure errno stands for now.
  static Status FromErrno(const std::string& what) { return FromCode(errno, what); }

  bool ok() const { return code_ == 0; }
  int code() const { return code_; }  // 0 or -errno
  const std::string& message() const { return message_; }

 private:
  int code_ = 0;
  std::string message_;
};

}  // namespace cfgtree
