// The web admin's pure parts: escaping, form decoding, peer addresses,
// tokens, the session store, log text and the command line.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>

#include "device.hpp"
#include "form.hpp"
#include "hosts.hpp"
#include "html.hpp"
#include "listener.hpp"
#include "log_text.hpp"
#include "options.hpp"
#include "peer.hpp"
#include "sessions.hpp"
#include "throttle.hpp"

namespace wto::test::webadmin {

using namespace ::webadmin;  // the example server's parts under test

namespace {

// Both kinds of quote are escaped along with the brackets and the ampersand, so the result also
// holds inside an attribute quoted either way.
TEST(WebadminHtml, EscapesEveryMarkupCharacter) {
  EXPECT_EQ(Escape(R"(<script>alert("x" & 'y')</script>)"),
            "&lt;script&gt;alert(&quot;x&quot; &amp; &#39;y&#39;)&lt;/script&gt;");
  EXPECT_EQ(Escape("plain user"), "plain user");
  // The first and third arguments arrive as markup, and Page has to escape them itself; a bare
  // `<u>` in the result would mean the third went in raw.
  const std::string page = Page("<t>", "<p>body</p>", "<u>");
  EXPECT_NE(page.find("<title>&lt;t&gt; - Device admin</title>"), std::string::npos);
  EXPECT_NE(page.find("&lt;u&gt;"), std::string::npos);
  EXPECT_EQ(page.find("<u>"), std::string::npos);
}

// One form body and what should come of it. When `ok` is false the body must be refused as a whole
// and `fields` goes unread. Otherwise the number of fields and the value found under each name are
// compared, not their order.
struct FormCase {
  const char* body;
  bool ok;
  std::vector<std::pair<std::string, std::string>> fields;
};

TEST(WebadminForm, DecodesOrRefuses) {
  // Splitting at & and = comes before decoding: `password=s%3Dcr%26t` stays one field worth
  // `s=cr&t`, where decoding first would give `s=cr` and a stray field `t`. The first of two equal
  // names wins, empty pieces between & add no field, and a name without = has an empty value.
  const FormCase cases[] = {
      {"", true, {}},
      {"user=alice&password=s%3Dcr%26t", true, {{"user", "alice"}, {"password", "s=cr&t"}}},
      {"a=x+y%21&b", true, {{"a", "x y!"}, {"b", ""}}},
      {"a=1&a=2", true, {{"a", "1"}}},
      {"&&a=%3c%3E&", true, {{"a", "<>"}}},
      {"a=%00b", true, {{"a", std::string("\0b", 2)}}},
      {"a=%", false, {}},
      {"a=%4", false, {}},
      {"a=%zz", false, {}},
      {"%g1=b", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto fields = ParseForm(c.body);
    ASSERT_EQ(fields.has_value(), c.ok);
    if (!c.ok) continue;
    // The lookup by name below cannot show a surplus field, such as the second `a` of `a=1&a=2`;
    // the count can.
    ASSERT_EQ(fields->size(), c.fields.size());
    for (const auto& [name, value] : c.fields) EXPECT_EQ(Field(*fields, name), value);
  }
  // A missing field reads as empty text, so a caller cannot tell it from a field sent empty.
  EXPECT_EQ(Field(Fields{}, "missing"), "");
}

// Builds an IPv6 socket address from text, with port, flow and scope left zero. Text that does not
// parse fails the test but does not stop it.
sockaddr_in6 V6(const char* text) {
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  EXPECT_EQ(inet_pton(AF_INET6, text, &a.sin6_addr), 1) << text;
  return a;
}

TEST(WebadminPeer, MappedIpv4IsIpv4Text) {
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  inet_pton(AF_INET, "192.0.2.7", &v4.sin_addr);
  EXPECT_EQ(PeerText(reinterpret_cast<sockaddr*>(&v4)), "192.0.2.7");
  // An IPv6 socket that also takes IPv4 reports such clients as ::ffff:a.b.c.d. Turning that back
  // into plain IPv4 gives one client one text, whichever kind of socket it came in by.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"::ffff:127.0.0.1", "127.0.0.1"},
               {"::ffff:192.0.2.10", "192.0.2.10"},
               {"::1", "::1"},
               {"2001:db8::5", "2001:db8::5"},
               {"::127.0.0.1", "::127.0.0.1"}};  // IPv4-compatible, not mapped
  for (const auto& c : cases) {
    auto a = V6(c.in);
    EXPECT_EQ(PeerText(reinterpret_cast<sockaddr*>(&a)), c.out) << c.in;
  }
  // No address text exists for another family or a null pointer; the result is empty, the peer
  // that AppTest sees answered with 400.
  sockaddr other{};
  other.sa_family = AF_UNIX;
  EXPECT_EQ(PeerText(&other), "");
  EXPECT_EQ(PeerText(nullptr), "");
}

TEST(WebadminSessions, TokensAreFreshHex) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const auto token = RandomToken();
    ASSERT_TRUE(token.has_value());
    // AppTest's CsrfOf cuts exactly 32 characters out of a page, so a change of length has to be
    // made there too.
    EXPECT_EQ(token->size(), 32U);
    EXPECT_EQ(token->find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_TRUE(seen.insert(*token).second);
  }
}

// Lengths are tried both ways round, because a comparison that stops at the shorter text would
// take "ab" for "abc". Two empty texts are equal, so a caller for whom empty means absent has to
// check that first.
TEST(WebadminSessions, SameSecretComparesWholeTexts) {
  EXPECT_TRUE(SameSecret("abc", "abc"));
  EXPECT_FALSE(SameSecret("abc", "abd"));
  EXPECT_FALSE(SameSecret("abc", "ab"));
  EXPECT_FALSE(SameSecret("ab", "abc"));
  EXPECT_FALSE(SameSecret("", "a"));
  EXPECT_TRUE(SameSecret("", ""));
}

TEST(WebadminSessions, OpenFindEndAndTheLimit) {
  Sessions sessions(3);
  const auto a = sessions.Open("alice", "192.0.2.1");
  ASSERT_TRUE(a.has_value());
  const Session* s = sessions.Find(*a);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->user, "alice");
  EXPECT_EQ(s->peer, "192.0.2.1");
  EXPECT_EQ(s->csrf.size(), 32U);
  // The form token is written into pages while the cookie's token is not meant to be, so one must
  // not be the other.
  EXPECT_NE(s->csrf, *a);
  EXPECT_EQ(sessions.Find("0123"), nullptr);
  sessions.EndUser("alice");
  EXPECT_EQ(sessions.Find(*a), nullptr);

  std::vector<std::string> tokens;
  tokens.reserve(4);
  for (int i = 0; i < 4; ++i) tokens.push_back(*sessions.Open("user" + std::to_string(i), "192.0.2.1"));
  EXPECT_EQ(sessions.size(), 3U);
  EXPECT_EQ(sessions.Find(tokens[0]), nullptr);  // the oldest made room
  for (int i = 1; i < 4; ++i) EXPECT_NE(sessions.Find(tokens[i]), nullptr);
  // The first short session takes the oldest one's place; the many after it
  // (ended at once, behind long-lived ones) end no other session.
  for (int i = 0; i < 100; ++i) {
    // The store is full with user1 to user3, so the first pass drops user1 and its ending leaves
    // two. The other 99 passes each find the third place free. If an ended session still counted
    // in the order of age, user2 and user3 would be pushed out as well.
    sessions.Open("short", "192.0.2.1");
    sessions.EndUser("short");
  }
  EXPECT_EQ(sessions.size(), 2U);
  EXPECT_EQ(sessions.Find(tokens[1]), nullptr);
  EXPECT_NE(sessions.Find(tokens[2]), nullptr);
  EXPECT_NE(sessions.Find(tokens[3]), nullptr);
}

// Every ending of a user, and every new login, ends each earlier cookie of
// theirs for good, while other users' cookies go on.
TEST(WebadminSessions, EndedCookiesStayEnded) {
  const struct {
    const char* what;
    void (*end)(Sessions&);
  } cases[] = {
      {"the user ended", [](Sessions& s) { s.EndUser("alice"); }},
      {"everyone ended", [](Sessions& s) { s.EndAll(); }},
      {"a new login", [](Sessions& s) { s.Open("alice", "192.0.2.1"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Sessions sessions;
    const auto first = sessions.Open("alice", "192.0.2.1");
    const auto second = sessions.Open("alice", "192.0.2.1");
    const auto bob = sessions.Open("bob", "192.0.2.2");
    ASSERT_TRUE(first && second && bob);
    EXPECT_EQ(sessions.Find(*first), nullptr) << "a second login keeps the first cookie";
    // The third row drops the token that Open returns: the call is there for its effect on
    // `second`.
    c.end(sessions);
    // Alice signs in once more before the old cookies are tried, since an ending remembered by
    // user name alone could be undone by her return.
    const auto again = sessions.Open("alice", "192.0.2.1");
    ASSERT_TRUE(again.has_value());
    EXPECT_NE(sessions.Find(*again), nullptr);
    EXPECT_EQ(sessions.Find(*first), nullptr);
    EXPECT_EQ(sessions.Find(*second), nullptr);
    // The row is recognised by its text, so rewording "everyone ended" in the table means changing
    // it here too.
    EXPECT_EQ(sessions.Find(*bob) != nullptr, std::string_view(c.what) != "everyone ended");
  }
}

// A guesser spraying names and addresses cannot grow the throttle's table
// without bound, nor push out the keys that failed last.
TEST(WebadminThrottle, RemembersABoundedNumberOfKeys) {
  Throttle::Limits limits;
  limits.max_entries = 8;
  // Set far above the 100 failures made here, so that the bound on failures of all users together
  // stays out of the way and the answers below come from the remembered keys.
  limits.failures_per_second = 1000;
  Throttle throttle(limits);
  auto now = Throttle::Clock::now();
  for (int i = 0; i < 100; ++i) {
    now += std::chrono::milliseconds(10);
    // A failure counts against the name and the address separately, so each round offers two new
    // keys to a table of 8.
    throttle.Failed("user" + std::to_string(i), "192.0.2." + std::to_string(i), now);
    EXPECT_LE(throttle.size(), 8U);
  }
  // Each question pairs a key that failed last with a partner never seen, which shows that the
  // name and the address each hold on their own.
  EXPECT_GT(throttle.HeldFor("user99", "198.51.100.1", now), 0);
  EXPECT_GT(throttle.HeldFor("someone", "192.0.2.99", now), 0);
  // user0 failed 990 ms ago, within the one-second back-off of a first failure, so the 0 comes
  // from being forgotten and not from time passing.
  EXPECT_EQ(throttle.HeldFor("user0", "198.51.100.1", now), 0);  // forgotten first
}

// A flood of failures from fresh names and addresses fills the global
// bound; an account that logged in from an address before still gets in
// from there, a pair never seen waits, and the trusted pairs are bounded.
TEST(WebadminThrottle, AKnownLoginPassesAFullGlobalBound) {
  Throttle::Limits limits;
  // Three logins follow for two places, which pushes out alice's pair, the oldest.
  limits.max_trusted = 2;
  Throttle throttle(limits);
  auto now = Throttle::Clock::now();
  for (const char* user : {"alice", "bob", "carol"}) throttle.Succeeded(user, "192.0.2.1");
  // Five failures at the same instant reach the default bound of five a second; the names and
  // addresses are fresh, so no back-off falls on the users asked about below.
  for (int i = 0; i < 5; ++i) throttle.Failed("guess" + std::to_string(i), "198.51.100." + std::to_string(i), now);
  EXPECT_EQ(throttle.HeldFor("bob", "192.0.2.1", now), 0);
  EXPECT_EQ(throttle.HeldFor("carol", "192.0.2.1", now), 0);
  EXPECT_EQ(throttle.HeldFor("alice", "192.0.2.1", now), 1);  // forgotten first
  EXPECT_EQ(throttle.HeldFor("bob", "192.0.2.2", now), 1);    // not from this address
  EXPECT_EQ(throttle.HeldFor("dave", "192.0.2.1", now), 1);
  EXPECT_EQ(throttle.HeldFor("dave", "192.0.2.1", now + std::chrono::seconds(1)), 0);
  throttle.Failed("bob", "192.0.2.1", now);  // its own back-off still holds
  EXPECT_EQ(throttle.HeldFor("bob", "192.0.2.1", now), 1);
}

// Each account keeps its own latest addresses: another account logging in
// from ever new addresses pushes out only its own, and when there are too
// many pairs in all, the account holding the most gives one up.
TEST(WebadminThrottle, EachAccountKeepsItsOwnPairs) {
  Throttle throttle(Throttle::Limits{.max_trusted = 6, .trusted_per_account = 4});
  const auto now = Throttle::Clock::now();
  throttle.Succeeded("alice", "192.0.2.1");
  throttle.Succeeded("carol", "192.0.2.3");
  for (int i = 0; i < 100; ++i) throttle.Succeeded("eve", "198.51.100." + std::to_string(i));
  for (int i = 0; i < 5; ++i) throttle.Failed("guess" + std::to_string(i), "203.0.113." + std::to_string(i), now);
  EXPECT_EQ(throttle.HeldFor("alice", "192.0.2.1", now), 0);
  EXPECT_EQ(throttle.HeldFor("carol", "192.0.2.3", now), 0);
  EXPECT_EQ(throttle.HeldFor("eve", "198.51.100.99", now), 0);
  EXPECT_EQ(throttle.HeldFor("eve", "198.51.100.96", now), 0);
  EXPECT_EQ(throttle.HeldFor("eve", "198.51.100.95", now), 1);  // its own fifth latest
  // Past 6 in all: eve (4) gives up her oldest, not alice or carol (1 each).
  throttle.Succeeded("dave", "192.0.2.4");
  EXPECT_EQ(throttle.HeldFor("eve", "198.51.100.96", now), 1);
  for (const char* user : {"alice", "carol", "dave"}) {
    EXPECT_EQ(throttle.HeldFor(user, std::string("192.0.2.") + (user[0] == 'a' ? "1" : user[0] == 'c' ? "3" : "4"), now), 0)
        << user;
  }
}

// A device cookie's attempts meet only the cookie's own back-off; each
// account has room for a few cookies' counts, and one that finds none is
// untrusted rather than forgetting another's count.
TEST(WebadminThrottle, DeviceCookiesBackOffOnTheirOwn) {
  Throttle throttle(Throttle::Limits{.devices_per_account = 2});
  auto now = Throttle::Clock::now();
  for (int i = 0; i < 8; ++i) throttle.Failed("alice", "192.0.2.1", now + std::chrono::seconds(i * 100));
  now += std::chrono::seconds(701);  // a second after the last failure: held for a minute
  EXPECT_GT(throttle.HeldFor("alice", "192.0.2.1", now), 0);
  EXPECT_EQ(throttle.DeviceHeldFor("alice", "one", now), 0);
  throttle.DeviceFailed("alice", "one", now);
  EXPECT_EQ(throttle.DeviceHeldFor("alice", "one", now), 1);
  EXPECT_EQ(throttle.DeviceHeldFor("alice", "two", now), 0);
  throttle.DeviceFailed("alice", "two", now);
  throttle.DeviceFailed("alice", "one", now + std::chrono::seconds(1));
  EXPECT_EQ(throttle.DeviceHeldFor("alice", "one", now + std::chrono::seconds(1)), 2);  // it doubles
  EXPECT_EQ(throttle.DeviceHeldFor("alice", "three", now), std::nullopt);  // no room: untrusted
  EXPECT_EQ(throttle.DeviceHeldFor("bob", "three", now), 0);               // another account's room
  // A success ends the cookie's count, not the account's.
  throttle.DeviceSucceeded("alice", "two", "192.0.2.7");
  EXPECT_EQ(throttle.DeviceHeldFor("alice", "two", now), 0);
  EXPECT_GT(throttle.HeldFor("alice", "198.51.100.1", now), 0);
  EXPECT_EQ(throttle.DeviceHeldFor("alice", "three", now), 0);  // room again
}

// A device cookie is valid for the user it was issued to, in the process
// that issued it, for its lifetime; any change of a byte makes it invalid.
TEST(WebadminDevice, SignedForOneUserAndProcess) {
  const DeviceCookies devices(std::chrono::seconds(100));
  const auto now = DeviceCookies::Clock::now();
  const auto cookie = devices.Issue("alice", now);
  ASSERT_TRUE(cookie.has_value());
  const auto nonce = devices.Verify(*cookie, "alice", now);
  ASSERT_TRUE(nonce.has_value());
  EXPECT_EQ(nonce->size(), 32U);
  EXPECT_NE(devices.Issue("alice", now), cookie);
  EXPECT_EQ(devices.Verify(*cookie, "alice", now + std::chrono::seconds(99)), nonce);
  EXPECT_EQ(devices.Verify(*cookie, "alice", now + std::chrono::seconds(100)), std::nullopt);
  EXPECT_EQ(devices.Verify(*cookie, "bob", now), std::nullopt);
  EXPECT_EQ(devices.Verify(*cookie, "alic", now), std::nullopt);
  const DeviceCookies restarted(std::chrono::seconds(100));
  EXPECT_EQ(restarted.Verify(*cookie, "alice", now), std::nullopt);
  for (std::size_t i = 0; i < cookie->size(); ++i) {
    std::string changed = *cookie;
    changed[i] = changed[i] == '0' ? '1' : '0';
    EXPECT_EQ(devices.Verify(changed, "alice", now), std::nullopt) << i;
  }
  for (const char* bad : {"", ".", "...", "616c696365.1.x.", "zz.1.2.3"}) EXPECT_EQ(devices.Verify(bad, "alice", now), std::nullopt);
  const auto odd = devices.Issue("a.b<\"c>", now);
  ASSERT_TRUE(odd.has_value());
  EXPECT_EQ(odd->find_first_not_of("0123456789abcdef."), std::string::npos) << *odd;
  EXPECT_TRUE(devices.Verify(*odd, "a.b<\"c>", now).has_value());
}

TEST(WebadminLog, OutsideTextStaysOnOneShortLine) {
  EXPECT_EQ(LogText("alice"), "alice");
  // The backslash is escaped too; otherwise a typed `\x0a` would look the same in the log as a
  // real line break.
  EXPECT_EQ(LogText("a\nb\\c\x7f"), "a\\x0ab\\x5cc\\x7f");
  EXPECT_EQ(LogText(std::string(100, 'x')), std::string(64, 'x') + "...");
}

TEST(WebadminOptions, CommandLine) {
  std::string error;
  auto o = ParseOptions({}, &error);
  ASSERT_TRUE(o.has_value());
  EXPECT_EQ(o->port, 8080);
  EXPECT_EQ(o->addresses, (std::vector<std::string>{"127.0.0.1", "::1"}));
  EXPECT_EQ(o->failed_login_delay.count(), 1000);
  o = ParseOptions({"--port", "0", "--listen", "::1", "--failed-login-delay-ms", "5"}, &error);
  ASSERT_TRUE(o.has_value());
  EXPECT_EQ(o->port, 0);
  EXPECT_EQ(o->addresses, std::vector<std::string>{"::1"});
  EXPECT_EQ(o->failed_login_delay.count(), 5);
  o = ParseOptions({"--host", "device.lan", "--host", "admin", "--head-timeout-ms", "1500"}, &error);
  ASSERT_TRUE(o.has_value()) << error;
  EXPECT_EQ(o->hosts, (std::vector<std::string>{"device.lan", "admin"}));
  EXPECT_EQ(o->exchange_deadline.count(), 1500);
  EXPECT_EQ(o->connection_limit, 0U);
  EXPECT_TRUE(o->public_origin.empty());
  o = ParseOptions({"--public-origin", "HTTPS://Device.Example:8443", "--connection-limit", "16", "--trusted-pairs", "8"},
                   &error);
  ASSERT_TRUE(o.has_value()) << error;
  EXPECT_EQ(o->public_origin, "https://device.example:8443");
  EXPECT_EQ(o->connection_limit, 16U);
  EXPECT_EQ(o->trusted_pairs, 8U);
  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"--port"}, {"--port", "65536"}, {"--port", "-1"}, {"--port", "80x"},
        {"--failed-login-delay-ms", "60001"}, {"--verbose", "1"}, {"extra"}, {"--host", "a:80"},
        {"--host", ""}, {"--host", "a b"}, {"--host", "[::1]"}, {"--head-timeout-ms", "0"},
        {"--public-origin", "device.example"}, {"--public-origin", "ftp://device.example"},
        {"--public-origin", "https://"}, {"--public-origin", "https://device.example/"},
        {"--public-origin", "https://device.example:0"}, {"--public-origin", "https://device.example:08443"},
        {"--public-origin", "https://a@device.example"}, {"--public-origin", "https://device.example:x"},
        {"--connection-limit", "3"}, {"--trusted-pairs", "0"},
        // The thread per connection is gone: the pool is the only threading.
        {"--thread-per-connection"}, {"--thread-per-connection", "--port", "0"}}) {
    EXPECT_FALSE(ParseOptions(bad, &error).has_value()) << bad[0];
    EXPECT_FALSE(error.empty());
  }
}

TEST(WebadminHosts, OnlyTheDevicesOwnNames) {
  const auto hosts = AcceptedHosts({"127.0.0.1", "::1"}, 8080, {"device.lan"});
  EXPECT_EQ(hosts, (std::vector<std::string>{"127.0.0.1:8080", "[::1]:8080", "device.lan:8080"}));
  for (const char* host : {"127.0.0.1:8080", "[::1]:8080", "DEVICE.LAN:8080"}) EXPECT_TRUE(HostAccepted(hosts, host)) << host;
  // The whole text has to match, port included, so a trailing dot or space is enough to be
  // refused; only the case of letters is overlooked.
  for (const char* host : {"", "127.0.0.1", "127.0.0.1:80", "evil.example:8080", "device.lan", "device.lan:8080.",
                           "[::1]", "::1:8080", "127.0.0.1:8080 "}) {
    EXPECT_FALSE(HostAccepted(hosts, host)) << host;
  }
  // Browsers leave the port out of Host when it is 80, the default for http, so there the name is
  // accepted with and without it.
  const auto on80 = AcceptedHosts({"127.0.0.1"}, 80, {});
  EXPECT_TRUE(HostAccepted(on80, "127.0.0.1"));
  EXPECT_TRUE(HostAccepted(on80, "127.0.0.1:80"));
}

TEST(WebadminListen, AnyFreePortIsOnePortForEveryAddress) {
  // With port 0 the system picks a port for one socket, and the other address then has to be bound
  // to that same number.
  auto l = Listen({"127.0.0.1", "::1"}, 0);
  ASSERT_EQ(l.sockets.size(), 2U) << l.error;
  EXPECT_NE(l.port, 0);
  EXPECT_EQ(l.is_ipv6, (std::vector<bool>{false, true}));
  // The port is really taken on both: a second listener cannot have it.
  for (const char* address : {"127.0.0.1", "::1"}) {
    // `l` is still in scope and keeps its sockets open. One address is tried at a time, so that a
    // port free on just one of them would show.
    const auto again = Listen({address}, l.port);
    EXPECT_TRUE(again.sockets.empty()) << address;
    EXPECT_NE(again.error.find("Address already in use"), std::string::npos) << again.error;
  }
  // Addresses have to be numeric and without a port; a name such as localhost is not looked up,
  // and an empty list is an error, not a listener on nothing.
  for (const std::vector<std::string>& bad : {std::vector<std::string>{}, {"localhost"}, {"127.0.0.1:80"}}) {
    const auto refused = Listen(bad, 0);
    EXPECT_TRUE(refused.sockets.empty());
    EXPECT_FALSE(refused.error.empty());
  }
}

}  // namespace
}  // namespace wto::test::webadmin
