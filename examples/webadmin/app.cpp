#include "app.hpp"

#include <exception>
#include <string_view>


#include "cfgtreec.h"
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
};

namespace {

constexpr std::size_t kMaxPassword = 1024;

Response Html(int status, std::string_view title, std::string_view body, std::string_view user = {}) {
  Response r;
  r.status = status;
  r.body = Page(title, body, user);
  return r;
}

Response Message(int status, std::string_view title, std::string_view text) {
  std::string body = "<div class=\"card\"><h1>" + Escape(title) + "</h1><p class=\"msg error\">" + Escape(text) +
                     "</p><p><a href=\"/\">Dashboard</a> &middot; <a href=\"/login\">Sign in</a></p></div>";
  return Html(status, title, body);
}

Response Redirect(std::string location) {
  Response r;
  r.status = 303;
  r.body = Page("Redirect", "<p><a href=\"" + Escape(location) + "\">Continue</a></p>");
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

std::string CookieFor(std::string_view token) {
  return std::string(kCookieName) + "=" + std::string(token) + "; HttpOnly; SameSite=Strict; Path=/";
}

Response EndSession(std::string location) {
  Response r = Redirect(std::move(location));
  r.headers.emplace_back("Set-Cookie", std::string(kCookieName) + "=; HttpOnly; SameSite=Strict; Path=/; Max-Age=0");
  return r;
}

std::string HiddenCsrf(std::string_view csrf) {
  return "<input type=\"hidden\" name=\"csrf\" value=\"" + Escape(csrf) + "\">";
}

std::string PostButton(std::string_view action, std::string_view csrf, std::string_view label,
                       std::string_view css_class, std::string_view extra = {}) {
  return "<form method=\"post\" action=\"" + std::string(action) + "\">" + HiddenCsrf(csrf) + std::string(extra) +
         "<button type=\"submit\" class=\"" + std::string(css_class) + "\">" + std::string(label) + "</button></form>";
}

std::string TimeoutText(int minutes) {
  if (minutes == 0) return "none (0: sessions never time out)";
  if (minutes < 0) return "not configured";
  return std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes");
}

std::string LoginCard(std::string_view message_html) {
  return "<div class=\"card login\"><h1>Sign in</h1>" + std::string(message_html) +
         "<form method=\"post\" action=\"/login\">"
         "<label for=\"user\">User</label>"
         "<input type=\"text\" id=\"user\" name=\"user\" autocomplete=\"username\" required autofocus>"
         "<label for=\"password\">Password</label>"
         "<input type=\"password\" id=\"password\" name=\"password\" autocomplete=\"current-password\" required>"
         "<button type=\"submit\">Sign in</button></form></div>";
}

bool UsableName(std::string_view user) {
  if (user.empty() || user.size() >= sizeof(wto_node::name)) return false;
  for (const char c : user) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  }
  return true;
}

}  // namespace

Response App::Handle(const Request& request) {
  const std::lock_guard lock(mutex_);
  try {
    return Route(request);
  } catch (const std::exception&) {
    return Message(500, "Server error", "The request could not be completed.");
  }
}

Response App::Route(const Request& request) {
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

  // A browser names the page a form came from; one from another site is
  // refused even before its token is looked at (login CSRF included).
  if (!request.origin.empty() && request.origin != "http://" + request.host)
    return Message(403, "Forbidden", "A form from another site was refused.");
  auto form = ParseForm(request.body);
  if (!form) return Message(400, "Bad request", "The form could not be read.");
  Response r = path == "/login" ? Login(request, *form) : Authenticated(request, &*form);
  if (auto it = form->find("password"); it != form->end()) Wipe(it->second);
  return r;
}

Response App::LoginForm(const Request& request) {
  std::string message;
  if (request.query.contains("ended")) {
    message = "<p class=\"msg notice\">" +
              Escape("Your session ended after " + std::to_string(xml_get_int(WTO_IDLE_SETTING)) +
                     " minutes without activity") +
              "</p>";
  }
  return Html(200, "Sign in", LoginCard(message));
}

Response App::Login(const Request& request, const Fields& form) {
  if (request.peer.empty()) return Message(400, "Bad request", "The client address is not usable.");
  const std::string user(Field(form, "user"));
  std::string password(Field(form, "password"));
  const bool match = UsableName(user) && password.size() <= kMaxPassword &&
                     check_passwd(user.c_str(), password.c_str()) == 1;
  Wipe(password);
  if (!match) {
    // The same answer whichever of the two was wrong, and no user name in
    // the log: people type their password into the user field.
    Response r = Html(403, "Sign in", LoginCard("<p class=\"msg error\">Wrong user name or password.</p>"));
    r.delay = failed_login_delay_;
    r.log = "login refused";
    return r;
  }
  auto token = sessions_.Open(user);
  if (!token) return Message(500, "Server error", "No session could be opened.");
  wto_setTime(user.c_str(), request.peer.c_str());
  Response r = Redirect("/");
  r.headers.emplace_back("Set-Cookie", CookieFor(*token));
  r.log = "login of " + LogText(user);
  return r;
}

Response App::Authenticated(const Request& request, const Fields* form) {
  const Session* session = request.token.empty() ? nullptr : sessions_.Find(request.token);
  if (session == nullptr) return request.token.empty() ? Redirect("/login") : EndSession("/login");
  Authorised who{session->user, request.peer, session->csrf, request.token, -1};
  who.idle_before = wto_getTime(who.user.c_str(), who.peer.c_str());
  switch (wto_chkTime(who.user.c_str(), who.peer.c_str())) {
    case WTO_ACTIVE:
      break;
    case WTO_NOT_LOGGED_IN:
      sessions_.Close(who.token);
      return EndSession("/login");
    case WTO_TIMED_OUT: {
      sessions_.Close(who.token);
      Response r = EndSession("/login?ended");
      r.log = "session of " + LogText(who.user) + " timed out";
      return r;
    }
    case WTO_OTHER_ADDRESS:
      return Message(403, "Forbidden", "This account is in use from another address");
    case WTO_NO_SETTING:
      return Message(503, "Unavailable", "The idle timeout is not configured");
    case WTO_BAD_ARGUMENT:
      return Message(400, "Bad request", "The user name or the client address cannot be checked.");
    default:
      return Message(500, "Server error", "The login table gave an unknown answer.");
  }
  if (form == nullptr) return request.path == "/" ? Dashboard(who) : SessionsPage(who);
  if (!SameSecret(Field(*form, "csrf"), who.csrf))
    return Message(403, "Forbidden", "This form has expired; load the page again and retry.");
  return Action(request, who, *form);
}

Response App::Dashboard(const Authorised& who) {
  const std::string idle = who.idle_before < 0 ? "-" : std::to_string(who.idle_before) + " s";
  std::string body = "<div class=\"card\"><h1>Dashboard</h1><dl>";
  body += "<dt>Signed in as</dt><dd id=\"user\">" + Escape(who.user) + "</dd>";
  body += "<dt>Your address</dt><dd id=\"address\">" + Escape(who.peer) + "</dd>";
  body += "<dt>Since your last request</dt><dd id=\"idle\">" + idle + "</dd>";
  body += "<dt>Idle timeout</dt><dd id=\"timeout\">" + TimeoutText(xml_get_int(WTO_IDLE_SETTING)) + "</dd>";
  body += "</dl><div class=\"actions\">" + PostButton("/logout", who.csrf, "Log out", "plain") + "</div></div>";
  return Html(200, "Dashboard", body, who.user);
}

Response App::SessionsPage(const Authorised& who) {
  const auto records = ReadLoginTable();
  std::string body = "<div class=\"card\"><h1>Sessions</h1>";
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
  body += "</div><p>Idle timeout: " + TimeoutText(xml_get_int(WTO_IDLE_SETTING)) + "</p></div>";
  return Html(200, "Sessions", body, who.user);
}

Response App::Action(const Request& request, const Authorised& who, const Fields& form) {
  const std::string_view path = request.path;
  if (path == "/logout") {
    wto_delTime(who.user.c_str());
    sessions_.Close(who.token);
    Response r = EndSession("/login");
    r.log = "logout of " + LogText(who.user);
    return r;
  }
  std::string done;
  if (path == "/sessions/logout") {
    const std::string name(Field(form, "name"));
    if (name.empty()) return Message(400, "Bad request", "No user was named.");
    wto_delTime(name.c_str());
    done = "logged out " + LogText(name);
  } else if (path == "/sessions/purge") {
    wto_delTimeoutNode();
    done = "purged the timed-out";
  } else if (path == "/sessions/reset") {
    wto_resetTime();
    done = "restarted every idle clock";
  } else {
    wto_delAllTime();
    done = "logged everyone out";
  }
  Response r = Redirect("/sessions");
  r.log = LogText(who.user) + " " + done;
  return r;
}

}  // namespace webadmin
