// The admin's pages: one HTTP request in, one response out. A request is
// handled under one mutex: it guards the session table, and keeps the
// library calls of one page (a check, then the reads it shows) together.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "form.hpp"
#include "sessions.hpp"

namespace webadmin {

inline constexpr std::string_view kCookieName = "wto_session";

struct Request {
  std::string method;
  std::string path;   // without the query
  Fields query;
  std::string token;  // the session cookie's value, or empty
  std::string body;   // form body of a POST
  std::string peer;   // client address text (see PeerText)
  std::string host;   // the Host header
  std::string origin; // the Origin header, empty when the client sent none
};

struct Response {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  // How long to wait before answering (a failed login); spent outside the
  // mutex, so other requests go on meanwhile.
  std::chrono::milliseconds delay{0};
  // One line for the server's log; never a password or a token.
  std::string log;
};

class App {
 public:
  explicit App(std::chrono::milliseconds failed_login_delay) : failed_login_delay_(failed_login_delay) {}

  Response Handle(const Request& request);

 private:
  struct Authorised;
  Response Route(const Request& request);
  Response LoginForm(const Request& request);
  Response Login(const Request& request, const Fields& form);
  Response Authenticated(const Request& request, const Fields* form);
  Response Dashboard(const Authorised& who);
  Response SessionsPage(const Authorised& who);
  Response Action(const Request& request, const Authorised& who, const Fields& form);

  std::chrono::milliseconds failed_login_delay_;
  std::mutex mutex_;
  Sessions sessions_;
};

}  // namespace webadmin
