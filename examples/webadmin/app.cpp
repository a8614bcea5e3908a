#include "app.hpp"

#include <algorithm>
#include <cctype>
#include <optional>
#include <cerrno>
#include <exception>
#include <string_view>

#include "audit.hpp"
#include "cfgtreec.h"
#include "hosts.hpp"
#include "html.hpp"
#include "log_text.hpp"
#include "table.hpp"
#include "wipe.hpp"
#include "wto.h"

namespace webadmin {

// What a page handler knows once wto_chkTime said the request is active.
struct App::Authorised {
  std::string user;
  std::string peer;
  std::string csrf;
  std::string token;
  int idle_before = -1;  // wto_getTime just before the check refreshed the clock
  std::string notice;    // the notice cookie the request carried
};

namespace {

// A longer password counts as a wrong one and never reaches check_passwd.
constexpr std::size_t kMaxPassword = 1024;
constexpr std::size_t kMaxThrottleName = 256;  // longer names are never valid ones

Response Html(int status, std::string_view title, std::string_view body, std::string_view user = {}) {
  Response r;
  r.status = status;
  r.body = Page(title, body, user);
  return r;
}

// Takes plain text and escapes both arguments itself, so callers must not escape them first.
Response Message(int status, std::string_view title, std::string_view text) {
  std::string body = "<div class=\"card\"><h1>" + Escape(title) + "</h1><p class=\"msg error\">" + Escape(text) +
                     "</p><p><a href=\"/\">Dashboard</a> &middot; <a href=\"/login\">Sign in</a></p></div>";
  return Html(status, title, body);
}

// Status 303 makes the browser fetch the target with GET, so reloading after a form does not send
// the form again. The body is built first because location is moved into the header afterwards.
Response Redirect(std::string location) {
  Response r;
  r.status = 303;
  r.body = Page("Redirect", "<p><a href=\"" + Escape(location) + "\">Continue</a></p>");
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

// A cookie's attributes: never readable by scripts, never sent along from
// another site, and with `secure` (the browser reaches the server over
// TLS) never sent over plain HTTP.
std::string Cookie(std::string_view name, std::string_view value, std::string_view path, bool secure,
                   std::string_view max_age = {}) {
  std::string text = std::string(name) + "=" + std::string(value) + "; HttpOnly; SameSite=Strict; Path=" +
                     std::string(path);
  if (secure) text += "; Secure";
  if (!max_age.empty()) text += "; Max-Age=" + std::string(max_age);
  return text;
}

void ClearCookie(Response* r, bool secure) {
  r->headers.emplace_back("Set-Cookie", Cookie(kCookieName, "", "/", secure, "0"));
}

Response EndSession(std::string location, bool secure) {
  Response r = Redirect(std::move(location));
  ClearCookie(&r, secure);
  return r;
}

// What an action did, told once on the page it lands on: the action names
// its notice in a short-lived cookie, and the page that shows it ends the
// cookie. The cookie holds a key of this table, never text: a page shows
// only the server's own words, whatever a client put in the cookie.
struct Notice {
  std::string_view key;
  std::string_view text;
};
constexpr Notice kNotices[] = {
    {"purged", "The timed-out sessions were purged."},
    {"reset", "Every idle clock was restarted."},
    {"user-out", "The user was logged out."},
    {"self-out", "You logged yourself out."},
    {"all-out", "Everyone was logged out, you too."},
};

std::string NoticeHtml(std::string_view key) {
  for (const Notice& notice : kNotices) {
    if (notice.key == key) return "<p class=\"msg notice\" id=\"notice\">" + Escape(notice.text) + "</p>";
  }
  return {};
}

std::string HiddenCsrf(std::string_view csrf) {
  return "<input type=\"hidden\" name=\"csrf\" value=\"" + Escape(csrf) + "\">";
}

// Only the token is escaped here. The action, label, class and extra go into the page as they are,
// so a caller that puts outside text into extra escapes it first, as SessionsPage() does with the
// record's name.
std::string PostButton(std::string_view action, std::string_view csrf, std::string_view label,
                       std::string_view css_class, std::string_view extra = {}) {
  return "<form method=\"post\" action=\"" + std::string(action) + "\">" + HiddenCsrf(csrf) + std::string(extra) +
         "<button type=\"submit\" class=\"" + std::string(css_class) + "\">" + std::string(label) + "</button></form>";
}

// Zero and negative settings are different cases: 0 switches the timeout off, below 0 there is no
// usable setting. The result goes into pages unescaped, which holds as long as it is fixed words
// and a number.
std::string TimeoutText(int minutes) {
  if (minutes == 0) return "none (0: sessions never time out)";
  if (minutes < 0) return "not configured";
  return std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes");
}

// The message is inserted as markup, so callers escape whatever text they put inside it.
std::string LoginCard(std::string_view message_html) {
  return "<div class=\"card login\"><h1>Sign in</h1>" + std::string(message_html) +
         "<form method=\"post\" action=\"/login\">"
         "<label for=\"user\">User</label>"
         "<input type=\"text\" id=\"user\" name=\"user\" autocomplete=\"username\" required autofocus>"
         "<label for=\"password\">Password</label>"
         "<input type=\"password\" id=\"password\" name=\"password\" autocomplete=\"current-password\" required>"
         "<button type=\"submit\">Sign in</button></form></div>";
}

// The table's own rule; a NUL would end the name early where the library
// reads it.
bool UsableName(const std::string& user) {
  return user.find('\0') == std::string::npos && wto_isValidName(user.c_str()) == 1;
}

bool HasByte(std::string_view text, bool (*bad)(unsigned char)) {
  return std::any_of(text.begin(), text.end(), [bad](char c) { return bad(static_cast<unsigned char>(c)); });
}

// A NUL would cut the field short where it meets a C string (a password
// checked only up to it, a name that logs out a shorter one); a name is
// never a control character.
bool WellFormed(const Fields& form) {
  for (const auto& [name, value] : form) {
    if (HasByte(name, [](unsigned char c) { return c == 0; }) || HasByte(value, [](unsigned char c) { return c == 0; }))
      return false;
  }
  for (const std::string_view name : {"user", "name"}) {
    if (HasByte(Field(form, name), [](unsigned char c) { return c < 0x20 || c == 0x7f; })) return false;
  }
  return true;
}

// The idle setting, for the pages only: the library answers every check by
// it but has no call that hands it out, and the platform's tree client
// (cfgtreec.h, installed beside wto.h) is how a device's service reads its
// settings. No decision of the server is taken on this number.
int IdleMinutes() { return xml_get_int(WTO_IDLE_SETTING); }

// "WHAT did not take" and why, from a change's result (0 or -errno).
std::string NotTaken(std::string_view what, int rc) {
  const char* why = rc == -EAGAIN ? "the login table is busy"
                    : rc == -EIO    ? "the login table could not be changed"
                    : rc == -EINVAL ? "the library refused it"
                                    : "the library could not make it";
  return std::string(what) + " did not take: " + why;
}

// Outside text in an audit record, in quotes that it cannot close.
std::string Quoted(std::string_view text) {
  // A quote inside the text becomes \x22, so a"b is recorded as "a\x22b".
  std::string out = "\"";
  for (const char c : LogText(text)) out += c == '"' ? std::string("\\x22") : std::string(1, c);
  return out + "\"";
}

}  // namespace

bool App::HostAccepted(std::string_view host) const { return webadmin::HostAccepted(config_.hosts, host); }

void App::Refused(LimitedAudit::Kind kind, const std::string& text) const {
  refusals_.Record(kind, text, config_.clock());
}

bool App::Secure() const { return config_.public_origin.starts_with("https://"); }

// A browser names the page a form came from: the server's own under the
// Host it asked for, or the public origin a TLS front shows it.
bool App::SameOrigin(const Request& request) const {
  if (request.origin.empty() || request.origin == "http://" + request.host) return true;
  const auto same = [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  };
  const std::string& mine = config_.public_origin;
  return !mine.empty() && request.origin.size() == mine.size() &&
         std::equal(mine.begin(), mine.end(), request.origin.begin(), same);
}

Response App::MisdirectedRequest(const Request& request) const {
  Refused(LimitedAudit::kHost, "refused a request for host " + Quoted(request.host) + " from " + LogText(request.peer));
  Response r = Message(421, "Misdirected request", "This device does not answer to that name.");
  r.log = "Host refused";
  return r;
}

Response App::Handle(const Request& request) {
  // Held for the whole request, so that what a handler checked in sessions_ or the throttle still
  // stands when it acts on it. An exception from a handler ends below as a plain 500 page.
  const std::lock_guard lock(mutex_);
  try {
    return Route(request);
  } catch (const std::exception&) {
    return Message(500, "Server error", "The request could not be completed.");
  }
}

Response App::Route(const Request& request) {
  if (!HostAccepted(request.host)) return MisdirectedRequest(request);
  const std::string_view path = request.path;
  const bool get = request.method == "GET" || request.method == "HEAD";
  const bool post = request.method == "POST";
  const bool page = path == "/" || path == "/sessions";
  const bool action = path == "/logout" || path == "/sessions/logout" || path == "/sessions/purge" ||
                      path == "/sessions/reset" || path == "/sessions/logout-all";
  if (path != "/login" && !page && !action) return Message(404, "Not found", "There is no such page.");
  if ((path == "/login" && !get && !post) || (page && !get) || (action && !post)) {
    Response r = Message(405, "Method not allowed", "This page does not take that method.");
    r.headers.emplace_back("Allow", path == "/login" ? "GET, HEAD, POST" : page ? "GET, HEAD" : "POST");
    return r;
  }
  if (get) return path == "/login" ? LoginForm(request) : Authenticated(request, nullptr);

  // A form from another site is refused even before its token is looked at
  // (login CSRF included).
  if (!SameOrigin(request)) {
    Refused(LimitedAudit::kOrigin, "refused a form from origin " + Quoted(request.origin) + " from " +
                                       LogText(request.peer));
    return Message(403, "Forbidden", "A form from another site was refused.");
  }
  auto form = ParseForm(request.body);
  if (!form) return Message(400, "Bad request", "The form could not be read.");
  if (!WellFormed(*form)) {
    if (auto it = form->find("password"); it != form->end()) Wipe(it->second);
    return Message(400, "Bad request", "A form field holds a byte it may not hold.");
  }
  Response r = path == "/login" ? Login(request, *form) : Authenticated(request, &*form);
  if (auto it = form->find("password"); it != form->end()) Wipe(it->second);
  return r;
}

void App::NoticeShown(const Request& request, Response* r) const {
  if (!request.notice.empty()) r->headers.emplace_back("Set-Cookie", Cookie(kNoticeCookieName, "", "/", Secure(), "0"));
}

Response App::LoginForm(const Request& request) {
  std::string message = NoticeHtml(request.notice);  // an action that ended the session of its maker
  if (request.query.contains("ended")) {
    message += "<p class=\"msg notice\">" +
               Escape("Your session ended after " + std::to_string(IdleMinutes()) +
                      " minutes without activity") +
               "</p>";
  }
  Response r = Html(200, "Sign in", LoginCard(message));
  NoticeShown(request, &r);
  return r;
}

Response App::Login(const Request& request, const Fields& form) {
  if (request.peer.empty()) return Message(400, "Bad request", "The client address is not usable.");
  const std::string user(Field(form, "user"));
  const std::string_view throttled_name = std::string_view(user).substr(0, kMaxThrottleName);
  const auto now = config_.clock();
  // A valid device cookie of this user makes the attempt trusted: only the
  // cookie's own failures hold it back. Any other attempt is untrusted.
  std::optional<std::string> device;
  int wait = 0;
  if (!request.device.empty() && UsableName(user)) {
    device = devices_.Verify(request.device, user, now);
    if (device) {
      if (const auto held = throttle_.DeviceHeldFor(user, *device, now)) {
        wait = *held;
      } else {
        device.reset();  // its account's cookies have no room left for its count
      }
    }
  }
  if (!device) wait = throttle_.HeldFor(throttled_name, request.peer, now);
  const std::string with = device ? " with a device cookie" : "";
  // A held-back attempt is answered at once and its password is not looked
  // at: a right one sent during the back-off does not log in either.
  if (wait > 0) {
    const std::string text =
        "Too many attempts; try again in " + std::to_string(wait) + (wait == 1 ? " second" : " seconds");
    Response r = Html(429, "Sign in", LoginCard("<p class=\"msg error\">" + Escape(text) + "</p>"));
    r.headers.emplace_back("Retry-After", std::to_string(wait));
    r.log = "login throttled";
    Refused(LimitedAudit::kThrottled, "throttled login attempt for user " + Quoted(user) + " from " + request.peer +
                                          with + " (" + std::to_string(wait) + " s left)");
    return r;
  }
  std::string password(Field(form, "password"));
  const bool match = UsableName(user) && password.size() <= kMaxPassword &&
                     check_passwd(user.c_str(), password.c_str()) == 1;
  Wipe(password);
  if (!match) {
    if (device) {
      throttle_.DeviceFailed(user, *device, now);
    } else {
      throttle_.Failed(throttled_name, request.peer, now);
    }
    // The same answer whichever of the two was wrong, and no user name in
    // the server's log: people type their password into the user field.
    // The audit trail (authpriv, for the administrator) has the name as given.
    Response r = Html(403, "Sign in", LoginCard("<p class=\"msg error\">Wrong user name or password.</p>"));
    r.delay = config_.failed_login_delay;
    r.log = "login refused";
    Audit("failed login for user " + Quoted(user) + " from " + request.peer + with);
    return r;
  }
  if (device) {
    throttle_.DeviceSucceeded(user, *device, request.peer);
  } else {
    throttle_.Succeeded(throttled_name, request.peer);
  }
  auto token = sessions_.Open(user, request.peer);
  if (!token) return Message(500, "Server error", "No session could be opened.");
  if (const int rc = wto_setTimeResult(user.c_str(), request.peer.c_str()); rc != 0) {
    // Without its record every later check would refuse the cookie.
    sessions_.EndUser(user);
    Response r = Html(503, "Sign in", LoginCard("<p class=\"msg error\">" +
                                                Escape(NotTaken("Your login", rc) + "; try again.") + "</p>"));
    r.log = "login not recorded";
    Audit("login of " + LogText(user) + " from " + request.peer + with + " not recorded: " + NotTaken("it", rc));
    return r;
  }
  Response r = Redirect("/");
  r.headers.emplace_back("Set-Cookie", Cookie(kCookieName, *token, "/", Secure()));
  // A fresh device cookie at each login: the browser stays known as long
  // as it keeps logging in (the session cookie first, for clients that read one).
  if (const auto cookie = devices_.Issue(user, now)) {
    r.headers.emplace_back("Set-Cookie", Cookie(kDeviceCookieName, *cookie, "/login", Secure(),
                                                std::to_string(devices_.lifetime().count())));
  }
  r.log = "login";  // the name only in the audit trail, as for a failed one
  Audit("login of " + LogText(user) + " from " + request.peer + with);
  return r;
}

// The server ends the user's record's sessions itself: every cookie of the
// user ends with the one that noticed.
Response App::EndedByServer(const std::string& user, std::string location) {
  sessions_.EndUser(user);
  return EndSession(std::move(location), Secure());
}

Response App::Authenticated(const Request& request, const Fields* form) {
  const Session* session = request.token.empty() ? nullptr : sessions_.Find(request.token);
  if (session == nullptr) return request.token.empty() ? Redirect("/login") : EndSession("/login", Secure());
  if (request.peer.empty()) return Message(400, "Bad request", "The user name or the client address cannot be checked.");
  Authorised who{session->user, request.peer, session->csrf, request.token, -1, request.notice};
  // The server's own table first: with the idle setting 0 the library
  // answers "active" for any record and address, so the address of the
  // login and the record's presence are checked here.
  const auto other_address = [&] {
    Refused(LimitedAudit::kOtherAddress, "refused the session of " + LogText(who.user) + " from " + who.peer +
                                             " (logged in from " + session->peer + ")");
    return Message(403, "Forbidden", "This account is in use from another address");
  };
  if (session->peer != request.peer) return other_address();
  who.idle_before = wto_getTime(who.user.c_str(), who.peer.c_str());
  if (who.idle_before < 0) return EndedByServer(who.user, "/login");
  switch (wto_chkTime(who.user.c_str(), who.peer.c_str())) {
    case WTO_ACTIVE:
      break;
    case WTO_NOT_LOGGED_IN:
      return EndedByServer(who.user, "/login");
    case WTO_TIMED_OUT: {
      const int minutes = IdleMinutes();
      Response r = EndedByServer(who.user, "/login?ended");
      r.log = "session timed out";
      Audit("session of " + LogText(who.user) + " from " + who.peer + " ended after " + std::to_string(minutes) +
            " minutes without activity");
      return r;
    }
    case WTO_OTHER_ADDRESS:
      return other_address();
    case WTO_NO_SETTING:
      return Message(503, "Unavailable", "The idle timeout is not configured");
    case WTO_BAD_ARGUMENT:
      return Message(400, "Bad request", "The user name or the client address cannot be checked.");
    default:
      return Message(500, "Server error", "The login table gave an unknown answer.");
  }
  if (form == nullptr) {
    if (request.path == "/") return Dashboard(who);
    Response r = SessionsPage(who);
    NoticeShown(request, &r);
    return r;
  }
  if (!SameSecret(Field(*form, "csrf"), who.csrf)) {
    Refused(LimitedAudit::kCsrf, "refused a form without its token on " + LogText(request.path) + " from " +
                                     who.peer + " (session of " + LogText(who.user) + ")");
    return Message(403, "Forbidden", "This form has expired; load the page again and retry.");
  }
  return Action(request, who, *form);
}

Response App::Dashboard(const Authorised& who) {
  const std::string idle = who.idle_before < 0 ? "-" : std::to_string(who.idle_before) + " s";
  std::string body = "<div class=\"card\"><h1>Dashboard</h1><dl>";
  body += "<dt>Signed in as</dt><dd id=\"user\">" + Escape(who.user) + "</dd>";
  body += "<dt>Your address</dt><dd id=\"address\">" + Escape(who.peer) + "</dd>";
  body += "<dt>Since your last request</dt><dd id=\"idle\">" + idle + "</dd>";
  body += "<dt>Idle timeout</dt><dd id=\"timeout\">" + TimeoutText(IdleMinutes()) + "</dd>";
  body += "</dl><div class=\"actions\">" + PostButton("/logout", who.csrf, "Log out", "plain") + "</div></div>";
  return Html(200, "Dashboard", body, who.user);
}

Response App::SessionsPage(const Authorised& who, std::string_view failure) {
  const auto records = ReadLoginTable();
  std::string body = "<div class=\"card\"><h1>Sessions</h1>";
  if (!failure.empty()) {
    body += "<p class=\"msg error\" id=\"failure\">" + Escape(failure) + "</p>";
  } else {
    body += NoticeHtml(who.notice);
  }
  if (records.empty()) {
    body += "<p>No one is logged in.</p>";
  } else {
    body += "<table><thead><tr><th>User</th><th>Address</th><th>Idle</th><th>Flag</th><th></th></tr></thead><tbody>";
    for (const auto& r : records) {
      body += "<tr><td>" + Escape(r.name) + "</td><td>" + Escape(r.ip) + "</td><td>" +
              std::to_string(r.idle_seconds) + " s</td><td>" + std::to_string(r.login) + "</td><td>";
      body += PostButton("/sessions/logout", who.csrf, "Log out", "danger",
                         "<input type=\"hidden\" name=\"name\" value=\"" + Escape(r.name) + "\">");
      body += "</td></tr>";
    }
    body += "</tbody></table>";
  }
  body += "<div class=\"actions\">";
  body += PostButton("/sessions/purge", who.csrf, "Purge timed-out", "");
  body += PostButton("/sessions/reset", who.csrf, "Restart idle clocks", "plain");
  body += PostButton("/sessions/logout-all", who.csrf, "Log everyone out", "danger");
  body += "</div><p>Idle timeout: " + TimeoutText(IdleMinutes()) + "</p></div>";
  return Html(failure.empty() ? 200 : 503, "Sessions", body, who.user);
}

Response App::Action(const Request& request, const Authorised& who, const Fields& form) {
  const std::string_view path = request.path;
  if (path == "/logout") {
    // The cookies end here whatever the table says; a record that could
    // not be removed stays until it times out, and the person is told.
    const int rc = wto_delTimeResult(who.user.c_str());
    sessions_.EndUser(who.user);
    if (rc != 0 && rc != -ENOENT) {
      Response r = Message(503, "Logout not recorded",
                           NotTaken("You are signed out here, but the logout", rc) +
                               "; your login stays in the table until it times out.");
      ClearCookie(&r, Secure());
      r.log = "logout not recorded";
      Audit("logout of " + LogText(who.user) + " from " + who.peer + " not recorded: " + NotTaken("it", rc));
      return r;
    }
    Response r = EndSession("/login", Secure());
    r.log = "logout";
    Audit("logout of " + LogText(who.user) + " from " + who.peer);
    return r;
  }
  std::string done;
  std::string what;  // the action, as a person is told it did not take
  std::string_view notice;  // the key of what the person is told it did
  int rc = 0;
  std::string logged;  // the same, less the names: those go to the audit trail only
  if (path == "/sessions/logout") {
    const std::string name(Field(form, "name"));
    if (name.empty()) return Message(400, "Bad request", "No user was named.");
    rc = wto_delTimeResult(name.c_str());
    if (rc == -ENOENT) rc = 0;  // gone already: logged out all the same
    sessions_.EndUser(name);
    what = "The logout of " + name;
    done = "logged out " + Quoted(name);  // any text the form gave
    logged = "logged out a user";
    notice = name == who.user ? "self-out" : "user-out";
  } else if (path == "/sessions/purge") {
    rc = wto_delTimeoutNodeResult();  // their cookies end at their next request: the record is gone
    done = "purged the timed-out sessions";
    what = "The purge";
    notice = "purged";
  } else if (path == "/sessions/reset") {
    rc = wto_resetTimeResult();
    done = "restarted every idle clock";
    what = "Restarting the idle clocks";
    notice = "reset";
  } else {
    rc = wto_delAllTime();
    sessions_.EndAll();
    done = "logged everyone out";
    what = "Logging everyone out";
    notice = "all-out";
  }
  if (rc != 0) {
    Response r = SessionsPage(who, NotTaken(what, rc) + ".");
    r.log = (logged.empty() ? done : logged) + ": not taken";
    Audit(LogText(who.user) + " from " + who.peer + " " + done + ": not taken: " + NotTaken("it", rc));
    return r;
  }
  // The page the browser is sent to tells what was done: /sessions, or
  // /login when the action ended this session too.
  Response r = Redirect("/sessions");
  r.headers.emplace_back("Set-Cookie", Cookie(kNoticeCookieName, notice, "/", Secure(), "60"));
  r.log = logged.empty() ? done : logged;
  Audit(LogText(who.user) + " from " + who.peer + " " + done);
  return r;
}

}  // namespace webadmin
