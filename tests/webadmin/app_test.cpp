// The admin's answers to each result of the login table, called directly
// (no HTTP) in the sandbox with the platform tree and a shadow fixture.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cerrno>

#include <chrono>
#include <algorithm>
#include <functional>
#include <string>
#include <tuple>

#include "app.hpp"
#include "audit.hpp"
#include "sandbox.hpp"
#include "shadow_fixture.hpp"
#include "syslog.hpp"
#include "tree_fixture.hpp"
#include "wto.h"

// The tree as the library sees it in this process: while g_refused names a
// kind of request, every such request is refused for good, as by a tree
// with no room left: "set", or "ending" for the deletes and the sets of a
// login flag to 0 (a logout whose removal alone is refused ends the
// session by its flag).
namespace {
const char* g_refused = "";
}  // namespace

extern "C" __attribute__((visibility("default"))) int cfgtreec_set(const char* sock, int flags, const char* path, const char* value) {
  using Set = int (*)(const char*, int, const char*, const char*);
  static const auto next = reinterpret_cast<Set>(::dlsym(RTLD_NEXT, "cfgtreec_set"));
  const std::string_view refused(g_refused);
  const bool flag = std::string_view(path).ends_with("/wto_login") && std::string_view(value) == "0";
  return refused == "set" || (refused == "ending" && flag) ? -ENOSPC : next(sock, flags, path, value);
}

extern "C" __attribute__((visibility("default"))) int cfgtreec_del(const char* sock, int flags, const char* path) {
  using Del = int (*)(const char*, int, const char*);
  static const auto next = reinterpret_cast<Del>(::dlsym(RTLD_NEXT, "cfgtreec_del"));
  return std::string_view(g_refused) == "ending" ? -ENOSPC : next(sock, flags, path);
}

namespace wto::test::webadmin {

using namespace ::webadmin;  // the example server's parts under test

namespace {

using namespace std::chrono_literals;

constexpr const char* kHome = "192.0.2.1";

std::string Header(const Response& r, std::string_view name) {
  for (const auto& [n, v] : r.headers) {
    if (n == name) return v;
  }
  return {};
}

class AppTest : public wto::test::TreeTest {
 public:  // for the rows' own steps too
  void SetUp() override {
    TreeTest::SetUp();
    wto::sandbox::BindFile(wto::test::ShadowLine("alice", wto::test::CryptHash("$6$", "right")) +
                               wto::test::ShadowLine("bob", wto::test::CryptHash("$6$", "bobs")),
                           "/etc/shadow");
    log_.Start("/run/webadmin-audit.log");
    OpenAudit("wto-webadmin");
  }
  // No record holds a password or a token.
  void TearDown() override {
    log_.Stop();
    for (const std::string& line : log_.Lines()) {
      for (const std::string& secret : secrets_) EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
  }

  // The audit record holding `text`, on authpriv under the program's name.
  void ExpectAudit(std::string_view text) {
    const auto line = log_.WaitFor(text);
    ASSERT_TRUE(line.has_value()) << "no audit record: " << text;
    EXPECT_NE(line->find(" authpriv."), std::string::npos) << *line;
    EXPECT_NE(line->find(" wto-webadmin["), std::string::npos) << *line;
  }

  Response Post(const std::string& path, const std::string& body, const std::string& peer = kHome,
                const std::string& token = {}) {
    Request r{"POST", path, {}, token, body, peer, "admin", "", "", ""};
    return app_.Handle(r);
  }
  Response Get(const std::string& path, const std::string& token, const std::string& peer = kHome) {
    return app_.Handle(Request{"GET", path, {}, token, {}, peer, "admin", "", "", ""});
  }
  // Signs `user` in from `peer`; returns the cookie's token.
  std::string SignIn(const std::string& user = "alice", const std::string& peer = kHome) {
    const Response r = Post("/login", "user=" + user + "&password=" + (user == "alice" ? "right" : "bobs"), peer);
    EXPECT_EQ(r.status, 303) << user;
    const std::string cookie = Header(r, "Set-Cookie");
    const auto eq = cookie.find('=');
    secrets_.push_back(cookie.substr(eq + 1, cookie.find(';') - eq - 1));
    return secrets_.back();
  }
  // The CSRF token of the session of `token`, as its pages carry it.
  std::string CsrfOf(const std::string& token, const std::string& peer = kHome) {
    const std::string body = Get("/sessions", token, peer).body;
    const std::string mark = "name=\"csrf\" value=\"";
    const auto at = body.find(mark);
    return at == std::string::npos ? std::string{} : body.substr(at + mark.size(), 32);
  }
  // True when `token` still opens the dashboard from `peer`.
  bool Opens(const std::string& token, const std::string& peer = kHome) { return Get("/", token, peer).status == 200; }
  // Past every back-off of the throttle.
  void LetTimePass(std::chrono::seconds by = 61s) { now_ += by; }

  AppConfig Config() {
    AppConfig config;
    config.failed_login_delay = 250ms;
    config.hosts = {"admin"};
    config.clock = [this] { return now_; };
    return config;
  }

  Throttle::Clock::time_point now_ = Throttle::Clock::now();
  wto::sandbox::Syslog log_;
  std::vector<std::string> secrets_{"right", "bobs"};
  App app_{Config()};
};

TEST_F(AppTest, EveryCheckResultHasItsAnswer) {
  const struct {
    const char* what;
    std::function<void()> before;
    const char* peer;
    int status;
    const char* text_or_location;
  } cases[] = {
      {"active", [] {}, kHome, 200, "Signed in as"},
      {"idle setting 0: always active", [] { SetIdle("0"); }, kHome, 200, "none (0: sessions never time out)"},
      {"not a usable address (3)", [] {}, "", 400, "cannot be checked"},
      {"another address (5)", [] {}, "192.0.2.2", 403, "This account is in use from another address"},
      {"no idle setting (4)", [] { SetIdle("-1"); }, kHome, 503, "The idle timeout is not configured"},
      {"record removed (2)", [] { wto_delTime("alice"); }, kHome, 303, "/login"},
      {"login flag 0 (2)", [] { Set("/wto/item:1/wto_login", "0"); }, kHome, 303, "/login"},
      {"timed out (6)",
       [] { Set("/wto/item:1/wto_time", std::to_string(wto_get_uptime() - 301)); }, kHome, 303, "/login?ended"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    wto_delAllTime();
    SetIdle("5");
    const std::string token = SignIn();
    c.before();
    const Response r = Get("/", token, c.peer);
    EXPECT_EQ(r.status, c.status);
    if (c.status == 303) {
      EXPECT_EQ(Header(r, "Location"), c.text_or_location);
      EXPECT_NE(Header(r, "Set-Cookie").find("Max-Age=0"), std::string::npos);
      SetIdle("5");
      EXPECT_EQ(Header(Get("/", token), "Location"), "/login") << "the ended session still opens pages";
    } else {
      EXPECT_NE(r.body.find(c.text_or_location), std::string::npos) << r.body;
    }
  }
}

TEST_F(AppTest, LoginAnswers) {
  const struct {
    const char* body;
    const char* peer;
    int status;
  } cases[] = {
      {"user=alice&password=right", kHome, 303},
      {"user=alice&password=wrong", kHome, 403},
      {"user=bob&password=right", kHome, 403},
      {"user=alice%0a&password=right", kHome, 400},
      {"user=&password=", kHome, 403},
      {"user=alice&password=right", "", 400},
      {"user=alice&password=%zz", kHome, 400},
      {"user=alice&password=right%00anything", kHome, 400},
      {"user=alice&password=rig%00ht", kHome, 400},
      {"user=alice%00x&password=right", kHome, 400},
      {"user=ali%01ce&password=right", kHome, 400},
      {"user=alice&password=right&x%00=1", kHome, 400},
      {"user=a%22b%5c&password=right", kHome, 403},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    wto_delAllTime();
    LetTimePass();
    const Response r = Post("/login", c.body, c.peer);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.delay, c.status == 403 ? 250ms : 0ms);
    EXPECT_EQ(Header(r, "Set-Cookie").empty(), c.status != 303);
    EXPECT_EQ(StoredNames(), c.status == 303 ? std::vector<std::string>{"alice"} : std::vector<std::string>{});
    EXPECT_EQ(r.log.find("right"), std::string::npos);
    EXPECT_EQ(r.log.find("wrong"), std::string::npos);
  }
  Request cross{"POST", "/login", {}, {}, "user=alice&password=right", kHome, "admin", "http://evil.example", "", ""};
  EXPECT_EQ(app_.Handle(cross).status, 403);
  EXPECT_EQ(StoredNames(), std::vector<std::string>{});
  ExpectAudit("login of alice from 192.0.2.1");
  ExpectAudit("failed login for user \"alice\" from 192.0.2.1");
  ExpectAudit("failed login for user \"bob\" from 192.0.2.1");
  ExpectAudit("failed login for user \"\" from 192.0.2.1");
  ExpectAudit("failed login for user \"a\\x22b\\x5c\" from 192.0.2.1");
  ExpectAudit("refused a form from origin \"http://evil.example\" from 192.0.2.1");
}

// A guesser is held back per account and per address, and all of them
// together; while held back an attempt is answered at once, its password
// unchecked.
TEST_F(AppTest, ThrottleHoldsGuessingBack) {
  const auto attempt = [this](const std::string& user, const std::string& password, const std::string& peer) {
    return Post("/login", "user=" + user + "&password=" + password, peer);
  };
  const auto retry_after = [](const Response& r) { return Header(r, "Retry-After"); };

  EXPECT_EQ(attempt("alice", "wrong", kHome).status, 403);
  Response held = attempt("alice", "right", kHome);
  EXPECT_EQ(held.status, 429) << "a right password during the back-off logged in";
  EXPECT_EQ(retry_after(held), "1");
  EXPECT_EQ(held.delay, 0ms);
  EXPECT_NE(held.body.find("Too many attempts; try again in 1 second<"), std::string::npos) << held.body;
  EXPECT_TRUE(Header(held, "Set-Cookie").empty());
  EXPECT_EQ(StoredNames(), std::vector<std::string>{});
  ExpectAudit("throttled login attempt for user \"alice\" from 192.0.2.1 (1 s left)");
  EXPECT_EQ(attempt("alice", "right", "192.0.2.9").status, 429) << "the account is held from every address";
  EXPECT_EQ(attempt("bob", "bobs", kHome).status, 429) << "the address is held for every account";
  EXPECT_EQ(attempt("bob", "bobs", "192.0.2.9").status, 303) << "another account from another address";

  // Each failure doubles the back-off, up to a minute.
  for (int n = 1; n <= 8; ++n) {
    LetTimePass(std::chrono::seconds(1 << (n - 1)));
    EXPECT_EQ(attempt("alice", "wrong", kHome).status, 403) << n;
    const Response again = attempt("alice", "wrong", kHome);
    const std::string seconds = std::to_string(std::min(1 << n, 60));
    EXPECT_EQ(retry_after(again), seconds) << n;
    EXPECT_NE(again.body.find("try again in " + seconds + " seconds<"), std::string::npos) << again.body;
  }
  // Once it has passed, the user logs in, and their count starts over.
  LetTimePass(60s);
  EXPECT_EQ(attempt("alice", "right", kHome).status, 303);
  EXPECT_EQ(attempt("alice", "wrong", kHome).status, 403);
  EXPECT_EQ(retry_after(attempt("alice", "wrong", kHome)), "1");

  // All accounts and addresses together: 5 failed checks a second.
  LetTimePass();
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(attempt("guess" + std::to_string(i), "x", "192.0.2." + std::to_string(100 + i)).status, 403) << i;
  }
  held = attempt("guess9", "x", "192.0.2.109");
  EXPECT_EQ(held.status, 429) << "a sixth failure within the second was checked";
  EXPECT_EQ(retry_after(held), "1");
  LetTimePass(1s);
  EXPECT_EQ(attempt("guess9", "x", "192.0.2.109").status, 403);
}

// Every way the server ends a user's sessions ends every cookie of theirs,
// and no cookie from before a new login opens a page again.
TEST_F(AppTest, EndedSessionsStayEnded) {
  const struct {
    const char* what;
    std::function<void(AppTest&, const std::string& token)> end;
    const char* audit;
  } cases[] = {
      {"own logout", [](AppTest& t, const std::string& token) {
         EXPECT_EQ(t.Post("/logout", "csrf=" + t.CsrfOf(token), kHome, token).status, 303);
       }, "logout of alice from 192.0.2.1"},
      {"Log out on /sessions by another user", [](AppTest& t, const std::string&) {
         const std::string bob = t.SignIn("bob", "192.0.2.7");
         EXPECT_EQ(t.Post("/sessions/logout", "name=alice&csrf=" + t.CsrfOf(bob, "192.0.2.7"), "192.0.2.7", bob)
                       .status,
                   303);
       }, "bob from 192.0.2.7 logged out \"alice\""},
      {"Log everyone out", [](AppTest& t, const std::string&) {
         const std::string bob = t.SignIn("bob", "192.0.2.7");
         EXPECT_EQ(t.Post("/sessions/logout-all", "csrf=" + t.CsrfOf(bob, "192.0.2.7"), "192.0.2.7", bob).status,
                   303);
       }, "bob from 192.0.2.7 logged everyone out"},
      {"Log everyone out, idle setting 0", [](AppTest& t, const std::string&) {
         SetIdle("0");
         const std::string bob = t.SignIn("bob", "192.0.2.7");
         EXPECT_EQ(t.Post("/sessions/logout-all", "csrf=" + t.CsrfOf(bob, "192.0.2.7"), "192.0.2.7", bob).status,
                   303);
       }, "bob from 192.0.2.7 logged everyone out"},
      {"time-out noticed through the cookie", [](AppTest& t, const std::string& token) {
         Set("/wto/item:1/wto_time", std::to_string(wto_get_uptime() - 301));
         EXPECT_EQ(Header(t.Get("/", token), "Location"), "/login?ended");
       }, "session of alice from 192.0.2.1 ended after 5 minutes without activity"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    wto_delAllTime();
    SetIdle("5");
    const std::string first = SignIn();
    const std::string second = SignIn();  // another browser of alice's
    EXPECT_FALSE(Opens(first)) << "a cookie from before the latest login";
    ASSERT_TRUE(Opens(second));
    c.end(*this, second);
    EXPECT_FALSE(Opens(second)) << "the ended session";
    const std::string again = SignIn();
    EXPECT_TRUE(Opens(again));
    EXPECT_FALSE(Opens(first)) << "revived by the next login";
    EXPECT_FALSE(Opens(second)) << "revived by the next login";
    ExpectAudit(c.audit);
    SetIdle("5");
  }
}

// A session the server ended stays ended when another process records the
// user again from the same address: the server cannot tell that record
// from its own, so its own table must have forgotten the cookie.
TEST_F(AppTest, EndedSessionsStayEndedWhenAnotherProcessRecordsTheUser) {
  const struct {
    const char* what;
    std::function<void(AppTest&, const std::string& token)> end;
  } cases[] = {
      {"Log out on /sessions", [](AppTest& t, const std::string&) {
         const std::string bob = t.SignIn("bob", "192.0.2.7");
         EXPECT_EQ(t.Post("/sessions/logout", "name=alice&csrf=" + t.CsrfOf(bob, "192.0.2.7"), "192.0.2.7", bob)
                       .status,
                   303);
       }},
      {"Log everyone out", [](AppTest& t, const std::string&) {
         const std::string bob = t.SignIn("bob", "192.0.2.7");
         EXPECT_EQ(t.Post("/sessions/logout-all", "csrf=" + t.CsrfOf(bob, "192.0.2.7"), "192.0.2.7", bob).status,
                   303);
       }},
      {"the record removed by another process, noticed through the cookie",
       [](AppTest& t, const std::string& token) {
         wto_delTime("alice");
         EXPECT_EQ(Header(t.Get("/", token), "Location"), "/login");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    wto_delAllTime();
    const std::string token = SignIn();
    ASSERT_TRUE(Opens(token));
    c.end(*this, token);
    wto_setTime("alice", kHome);  // as `wtoctl login alice 192.0.2.1` does
    EXPECT_FALSE(Opens(token)) << "the ended cookie works again";
  }
}

// With the idle setting 0 the library answers "active" for any record and
// address: the server's own table still refuses what it must.
TEST_F(AppTest, IdleSettingZeroStillChecksTheSession) {
  SetIdle("0");
  const std::string token = SignIn();
  ASSERT_TRUE(Opens(token));
  const Response elsewhere = Get("/", token, "192.0.2.2");
  EXPECT_EQ(elsewhere.status, 403);
  EXPECT_NE(elsewhere.body.find("This account is in use from another address"), std::string::npos);
  ExpectAudit("refused the session of alice from 192.0.2.2 (logged in from 192.0.2.1)");
  wto_delTime("alice");  // removed by another process
  EXPECT_EQ(Header(Get("/", token), "Location"), "/login");
  EXPECT_EQ(StoredNames(), std::vector<std::string>{});
}

// A Host the server does not answer to is refused before anything else.
TEST_F(AppTest, OtherHostsAreRefused) {
  const std::string token = SignIn();
  for (const char* host : {"evil.example", "", "admin.evil.example", "admin:1"}) {
    for (const auto& [method, path, body] : {std::tuple{"GET", "/", ""}, {"GET", "/login", ""},
                                            {"POST", "/login", "user=alice&password=right"},
                                            {"POST", "/sessions/logout-all", ""}, {"GET", "/nothing", ""}}) {
      SCOPED_TRACE(std::string(host) + " " + method + " " + path);
      const Response r = app_.Handle(Request{method, path, {}, token, body, kHome, host, "", "", ""});
      EXPECT_EQ(r.status, 421);
      EXPECT_TRUE(Header(r, "Set-Cookie").empty());
    }
    LetTimePass(1s);  // each host's refusals in a second of their own: 5 a second are recorded
  }
  EXPECT_EQ(app_.Handle(Request{"GET", "/", {}, token, {}, kHome, "ADMIN", "", "", ""}).status, 200);
  ExpectAudit("refused a request for host \"evil.example\" from 192.0.2.1");
  ExpectAudit("refused a request for host \"\" from 192.0.2.1");
  EXPECT_EQ(StoredNames(), std::vector<std::string>{"alice"});
}

// A NUL in a form field cuts it short where it meets a C string: refused.
TEST_F(AppTest, NulInAFieldIsRefused) {
  const std::string token = SignIn();
  const std::string csrf = CsrfOf(token);
  const Response r = Post("/sessions/logout", "name=alice%00x&csrf=" + csrf, kHome, token);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(Post("/sessions/logout", "name=ali%0ace&csrf=" + csrf, kHome, token).status, 400);
  EXPECT_EQ(Post("/logout", "csrf=" + csrf + "%00", kHome, token).status, 400);
  EXPECT_EQ(StoredNames(), std::vector<std::string>{"alice"});
  EXPECT_TRUE(Opens(token));
}

// A change the table does not take is told to the person, recorded, and
// leaves the table as it was.
TEST_F(AppTest, AChangeThatDoesNotTakeIsSaid) {
  const struct {
    const char* what;
    const char* refused;
    std::function<Response(AppTest&, const std::string& token)> act;
    int status;
    const char* says;
    std::vector<std::string> after;
    const char* audit;
  } cases[] = {
      {"login", "set", [](AppTest& t, const std::string&) { return t.Post("/login", "user=bob&password=bobs"); }, 503,
       "Your login did not take: the login table could not be changed; try again.", {"alice"},
       "login of bob from 192.0.2.1 not recorded"},
      {"own logout", "ending",
       [](AppTest& t, const std::string& token) { return t.Post("/logout", "csrf=" + t.CsrfOf(token), kHome, token); },
       503, "You are signed out here, but the logout did not take: the login table could not be changed",
       {"alice"}, "logout of alice from 192.0.2.1 not recorded"},
      {"Log out on /sessions", "ending",
       [](AppTest& t, const std::string& token) {
         t.SignIn("bob", "192.0.2.7");
         return t.Post("/sessions/logout", "name=bob&csrf=" + t.CsrfOf(token), kHome, token);
       },
       503, "The logout of bob did not take: the login table could not be changed.", {"alice", "bob"},
       "alice from 192.0.2.1 logged out \"bob\": not taken"},
      {"Purge timed-out", "ending",
       [](AppTest& t, const std::string& token) {
         t.SignIn("bob", "192.0.2.7");
         Set("/wto/item:2/wto_time", std::to_string(wto_get_uptime() - 3600));
         return t.Post("/sessions/purge", "csrf=" + t.CsrfOf(token), kHome, token);
       },
       503, "The purge did not take: the login table could not be changed.", {"alice", "bob"},
       "alice from 192.0.2.1 purged the timed-out sessions: not taken"},
      {"Log everyone out", "ending",
       [](AppTest& t, const std::string& token) {
         return t.Post("/sessions/logout-all", "csrf=" + t.CsrfOf(token), kHome, token);
       },
       503, "Logging everyone out did not take: the login table could not be changed.", {"alice"},
       "alice from 192.0.2.1 logged everyone out: not taken"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    wto_delAllTime();
    const std::string token = SignIn();
    // The page's own check comes first: the refusal meets the change alone.
    CsrfOf(token);
    g_refused = c.refused;
    const Response r = c.act(*this, token);
    g_refused = "";
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.body.find(c.says), std::string::npos) << r.body;
    EXPECT_EQ(StoredNames(), c.after);
    ExpectAudit(c.audit);
  }
}

// Each action on /sessions is recorded with who did what to whom, a name
// from the form quoted; a form without its token is refused and recorded.
TEST_F(AppTest, ActionsAndRefusedFormsAreRecorded) {
  const std::string token = SignIn();
  EXPECT_EQ(Post("/sessions/purge", "csrf=0", kHome, token).status, 403);
  ExpectAudit("refused a form without its token on /sessions/purge from 192.0.2.1 (session of alice)");
  const std::string csrf = CsrfOf(token);
  EXPECT_EQ(Post("/sessions/purge", "csrf=" + csrf, kHome, token).status, 303);
  ExpectAudit("alice from 192.0.2.1 purged the timed-out sessions");
  EXPECT_EQ(Post("/sessions/reset", "csrf=" + csrf, kHome, token).status, 303);
  ExpectAudit("alice from 192.0.2.1 restarted every idle clock");
  // A name from the form is quoted: it cannot pass for more of the record.
  EXPECT_EQ(Post("/sessions/logout", "name=x%22+from+198.51.100.1+logged+out+%22root&csrf=" + csrf, kHome, token)
                .status,
            303);
  ExpectAudit(R"(alice from 192.0.2.1 logged out "x\x22 from 198.51.100.1 logged out \x22root")");
  secrets_.push_back(csrf);
}

// A sign-in takes the names the library records and refuses the others,
// even with the right password.
TEST_F(AppTest, SignInNamesFollowTheLibrarysRule) {
  const std::string long_name(128, 'n');
  wto::sandbox::BindFile(wto::test::ShadowLine("jos\xc3\xa9", wto::test::CryptHash("$6$", "right")) +
                             wto::test::ShadowLine(long_name, wto::test::CryptHash("$6$", "right")),
                         "/etc/shadow");
  ASSERT_EQ(check_passwd(long_name.c_str(), "right"), 1);
  EXPECT_EQ(Post("/login", "user=" + long_name + "&password=right").status, 403);
  EXPECT_EQ(StoredNames(), std::vector<std::string>{});
  LetTimePass();
  EXPECT_EQ(Post("/login", "user=jos%C3%A9&password=right").status, 303);
  EXPECT_EQ(StoredNames(), std::vector<std::string>{"jos\xc3\xa9"});
}

}  // namespace
}  // namespace wto::test::webadmin
