// The admin's pages: one HTTP request in, one response out. A request is
// handled under one mutex: it guards the session table and the login
// throttle, and keeps the library calls of one page (a check, then the
// reads it shows) together.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "audit.hpp"
#include "device.hpp"
#include "form.hpp"
#include "sessions.hpp"
#include "throttle.hpp"

namespace webadmin {

inline constexpr std::string_view kCookieName = "wto_session";
// Names what an action on /sessions did, for the page it lands on (once).
inline constexpr std::string_view kNoticeCookieName = "wto_notice";

struct Request {
  std::string method;
  std::string path;   // without the query
  Fields query;
  std::string token;  // the session cookie's value, or empty
  std::string body;   // form body of a POST
  std::string peer;   // client address text (see PeerText)
  std::string host;   // the Host header
  std::string origin; // the Origin header, empty when the client sent none
  std::string device; // the device cookie's value, or empty
  std::string notice; // the notice cookie's value, or empty
};

struct Response {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  // How long to wait before answering (a failed login); spent outside the
  // mutex and without holding a thread, so other requests go on meanwhile.
  std::chrono::milliseconds delay{0};
  // One line for the server's log; never a password or a token.
  std::string log;
};

struct AppConfig {
  std::chrono::milliseconds failed_login_delay{1000};
  std::vector<std::string> hosts;  // the Host values answered (see AcceptedHosts)
  // Forms from this origin are accepted besides "http://" + Host (see
  // OriginOf); with an https one, the cookies are Secure.
  std::string public_origin;
  std::chrono::seconds device_lifetime{std::chrono::hours(24 * 180)};
  Throttle::Limits throttle;
  std::function<Throttle::Clock::time_point()> clock = Throttle::Clock::now;
};

class App {
 public:
  explicit App(AppConfig config)
      : config_(std::move(config)), throttle_(config_.throttle), devices_(config_.device_lifetime) {}

  Response Handle(const Request& request);
  // False for a Host the server does not answer to; such a request gets
  // MisdirectedRequest() before any other handling.
  bool HostAccepted(std::string_view host) const;
  Response MisdirectedRequest(const Request& request) const;

 private:
  struct Authorised;
  Response Route(const Request& request);
  Response LoginForm(const Request& request);
  // Adds the Set-Cookie that ends a notice cookie the request carried.
  void NoticeShown(const Request& request, Response* r) const;
  Response Login(const Request& request, const Fields& form);
  Response Authenticated(const Request& request, const Fields* form);
  Response Dashboard(const Authorised& who);
  // With a failure, the page tells of an action that did not take (503).
  Response SessionsPage(const Authorised& who, std::string_view failure = {});
  Response Action(const Request& request, const Authorised& who, const Fields& form);

  Response EndedByServer(const std::string& user, std::string location);
  void Refused(LimitedAudit::Kind kind, const std::string& text) const;
  bool SameOrigin(const Request& request) const;
  bool Secure() const;  // cookies only over TLS: the public origin is https

  const AppConfig config_;
  std::mutex mutex_;
  Sessions sessions_;
  Throttle throttle_;
  const DeviceCookies devices_;
  // Refusals and held-back logins: anyone can make them, so their records
  // are bounded. Its own lock: a Host is refused outside mutex_.
  mutable LimitedAudit refusals_;
};

}  // namespace webadmin
