// The admin's answers to each result of the login table, called directly
// (no HTTP) in the sandbox with the platform tree and a shadow fixture.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "app.hpp"
#include "sandbox.hpp"
#include "shadow_fixture.hpp"
#include "tree_fixture.hpp"
#include "wto.h"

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
 protected:
  void SetUp() override {
    TreeTest::SetUp();
    wto::sandbox::BindFile(wto::test::ShadowLine("alice", wto::test::CryptHash("$6$", "right")), "/etc/shadow");
  }

  Response Post(const std::string& path, const std::string& body, const std::string& peer = kHome,
                const std::string& token = {}) {
    Request r{"POST", path, {}, token, body, peer, "admin", ""};
    return app_.Handle(r);
  }
  Response Get(const std::string& path, const std::string& token, const std::string& peer = kHome) {
    return app_.Handle(Request{"GET", path, {}, token, {}, peer, "admin", ""});
  }
  // Signs alice in from kHome; returns the cookie's token.
  std::string SignIn() {
    const Response r = Post("/login", "user=alice&password=right");
    EXPECT_EQ(r.status, 303);
    const std::string cookie = Header(r, "Set-Cookie");
    const auto eq = cookie.find('=');
    return cookie.substr(eq + 1, cookie.find(';') - eq - 1);
  }

  App app_{250ms};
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
      {"user=alice%0a&password=right", kHome, 403},
      {"user=&password=", kHome, 403},
      {"user=alice&password=right", "", 400},
      {"user=alice&password=%zz", kHome, 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    wto_delAllTime();
    const Response r = Post("/login", c.body, c.peer);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.delay, c.status == 403 ? 250ms : 0ms);
    EXPECT_EQ(Header(r, "Set-Cookie").empty(), c.status != 303);
    EXPECT_EQ(StoredNames(), c.status == 303 ? std::vector<std::string>{"alice"} : std::vector<std::string>{});
    EXPECT_EQ(r.log.find("right"), std::string::npos);
    EXPECT_EQ(r.log.find("wrong"), std::string::npos);
  }
  Request cross{"POST", "/login", {}, {}, "user=alice&password=right", kHome, "admin", "http://evil.example"};
  EXPECT_EQ(app_.Handle(cross).status, 403);
  EXPECT_EQ(StoredNames(), std::vector<std::string>{});
}

}  // namespace
}  // namespace wto::test::webadmin
