// Allocation failure: every exported function is run with its 1st, 2nd,
// ... allocation failing (counted from the call) until one run needs no
// more than it got. Each run must give the function's success result or,
// when an allocation failed, its failure result, with the table and the
// tree as before or as after, nothing thrown, nothing leaked (LeakSanitizer
// under ./run asan) and the library usable afterwards.
#include <crypt.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

#include "cfgtree/trusted_daemon.hpp"
#include "cfgtree/unique_fd.hpp"
#include "failing_allocator.hpp"
#include "shadow_fixture.hpp"
#include "tree_fixture.hpp"

namespace wto::test {
namespace {

constexpr long kMostAllocations = 5000;  // a call needing more is a runaway

// One run of a call, with allocation `n` failing.
struct Attempt {
  long n;
  bool failed = false;
  // Runs call with the failure armed; true when it happened.
  bool operator()(const std::function<void()>& call) {
    alloc::FailNth(n);
    call();
    failed = alloc::Disarm();
    return failed;
  }
};

struct Row {
  const char* what;
  std::function<void()> prepare;               // before each run, unarmed
  std::function<std::string(Attempt&)> run;    // "" when the outcome is right
};

std::string Text(const char* text) { return text == nullptr ? "NULL" : text; }

// A malloc'd result: right, or NULL when an allocation failed.
std::string Allocated(char* result, const Attempt& a, const std::string& right) {
  const std::unique_ptr<char, decltype(&std::free)> owned(result, &std::free);
  if (result == nullptr ? a.failed : right == result) return {};
  return "gave " + Text(result) + ", not " + right;
}

// 0 and the new state, or a negative result after a failure and either state.
std::string Changed(int rc, const Attempt& a, bool before, bool after) {
  if (rc == 0 && after) return {};
  if (rc < 0 && a.failed && (before || after)) return {};
  return "gave " + std::to_string(rc) + (after ? " with the change made" : before ? " with nothing changed" : " and a mixed tree");
}

const char kPassword[] = "correct horse";
const char kSalt[] = "$6$saltsaltsalt$";

// The "$2$" text of a key: bytes 3..66 of it, zero-filled past its end.
std::string Sha1Of(const std::string& text) {
  std::string key(80, '\0');
  std::memcpy(key.data(), text.data(), text.size());
  char* digest = sha1_crypt(key.c_str());
  std::string right = digest;
  std::free(digest);
  return right;
}
std::string Sha1Right() { return Sha1Of("$2$correct horse"); }

std::string CryptRight() {
  auto data = std::make_unique<crypt_data>();
  const char* hash = crypt_rn(kPassword, kSalt, data.get(), sizeof(crypt_data));
  return hash == nullptr ? "" : hash;
}

std::vector<std::string> Names() { return TreeTest::StoredNames(); }
using Names_t = std::vector<std::string>;

// The table every login row starts from: alice and bob active, dave timed
// out (5 min idle).
void ThreeUsers() {
  wto_delAllTime();
  const int32_t now = wto_get_uptime();
  TreeTest::PutItem(1, "alice", "10.0.0.1", now - 10);
  TreeTest::PutItem(2, "bob", "10.0.0.2", now - 10);
  TreeTest::PutItem(3, "dave", "10.0.0.4", now - 1000);
  TreeTest::Set("/wto/count", "3");
}
const Names_t kThree = {"alice", "bob", "dave"};

// A login operation: its result is one of `success`, or `failure` when an
// allocation failed. The table is one of `tables` after a run that got all
// its memory; after a failed run it is as before (kThree) or as after.
std::string Login(int result, const Attempt& a, std::initializer_list<int> success, int failure,
                  std::initializer_list<Names_t> tables) {
  const Names_t names = Names();
  bool table_right = a.failed && names == kThree;
  for (const auto& t : tables) table_right = table_right || names == t;
  bool result_right = false;
  for (int s : success) result_right = result_right || result == s;
  result_right = result_right || (a.failed && result == failure);
  if (result_right && table_right) return {};
  std::string got;
  for (const auto& n : names) got += n + " ";
  return "gave " + std::to_string(result) + " with the table " + got;
}

const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = {
      // ---- passwords --------------------------------------------------
      {"check_passwd, crypt", [] {},
       [](Attempt& a) {
         int rc = -1;
         a([&] { rc = check_passwd("alice", kPassword); });
         return rc == 1 || (a.failed && rc == 0) ? std::string() : "gave " + std::to_string(rc);
       }},
      {"check_passwd, $2$", [] {},
       [](Attempt& a) {
         int rc = -1;
         a([&] { rc = check_passwd("carol", kPassword); });
         return rc == 1 || (a.failed && rc == 0) ? std::string() : "gave " + std::to_string(rc);
       }},
      {"pw_encrypt, crypt", [] {},
       [](Attempt& a) {
         static const std::string right = CryptRight();
         const char* result = nullptr;
         a([&] { result = pw_encrypt(kPassword, kSalt); });
         return (result == nullptr ? a.failed : right == result) ? std::string() : "gave " + Text(result);
       }},
      {"pw_encrypt, $2$", [] {},
       [](Attempt& a) {
         std::string key(80, '\0');
         std::memcpy(key.data(), "$2$correct horse", 16);
         char* result = nullptr;
         a([&] { result = pw_encrypt(key.c_str(), "$2$"); });
         return Allocated(result, a, Sha1Right());
       }},
      {"sha1_crypt", [] {},
       [](Attempt& a) {
         std::string key(80, '\0');
         std::memcpy(key.data(), "$2$correct horse", 16);
         char* result = nullptr;
         a([&] { result = sha1_crypt(key.c_str()); });
         return Allocated(result, a, Sha1Right());
       }},
      {"sprint_sha1_hash", [] {},
       [](Attempt& a) {
         const uint32_t state[5] = {0x01234567u, 0x89abcdefu, 0xfedcba98u, 0x76543210u, 0xf0e1d2c3u};
         char* result = nullptr;
         a([&] { result = sprint_sha1_hash(state); });
         return Allocated(result, a, "$2$0123456789abcdeffedcba9876543210f0e1d2c");
       }},
      // ---- the helpers, which need no memory ----------------------------
      {"helpers", [] {},
       [](Attempt& a) {
         bool right = true;
         a([&] {
           char b64[16];
           unsigned char raw[16];
           char line[] = "text\r\n";
           uint32_t state[5];
           const unsigned char block[64] = {};
           right = Encode_b64(b64, "abc", sizeof b64) == 4 && std::strcmp(b64, "YWJj") == 0 &&
                   Decode_b64(raw, "YWJj", sizeof raw) == 3 && isValidIpAddress("10.0.0.1") &&
                   !isValidIpAddress("10.0.0.1:80") && wto_get_uptime() >= 0;
           remove_0D_0A(line);
           right = right && std::strcmp(line, "text") == 0;
           do_sha_hash(state, block);
           sha_init(state);
           sha_hash(block, state);
           create_wto_xml_socket();
           destroy_wto_xml_socket();
         });
         return right ? std::string() : "a helper gave a wrong result";
       }},
      // ---- the private tree ---------------------------------------------
      {"init_xml_daemon", [] {},
       [](Attempt& a) {
         int rc = 1;
         a([&] { rc = init_xml_daemon(); });
         return rc == 0 || (a.failed && rc == -1) ? std::string() : "gave " + std::to_string(rc);
       }},
      {"wto_xml_get_str", [] { TreeTest::Set("/t/x", "value"); },
       [](Attempt& a) {
         char buf[32];
         int rc = 1;
         a([&] { rc = wto_xml_get_str("/t/x", sizeof buf, buf); });
         if (rc == 0 && std::string(buf) == "value") return std::string();
         if (rc < 0 && a.failed && buf[0] == '\0') return std::string();
         return "gave " + std::to_string(rc) + " and '" + buf + "'";
       }},
      {"wto_xml_get_int", [] { TreeTest::Set("/t/n", "42"); },
       [](Attempt& a) {
         int value = -1;
         a([&] { value = wto_xml_get_int("/t/n"); });
         return value == 42 || (a.failed && value == 0) ? std::string() : "gave " + std::to_string(value);
       }},
      {"wto_xml_set_str", [] { TreeTest::Set("/t/x", "old"); },
       [](Attempt& a) {
         int rc = 1;
         a([&] { rc = wto_xml_set_str("/t/x", "new"); });
         const auto now = TreeTest::Get("/t/x");
         return Changed(rc, a, now == "old", now == "new");
       }},
      {"wto_xml_set_int", [] { TreeTest::Set("/t/n", "1"); },
       [](Attempt& a) {
         int rc = 1;
         a([&] { rc = wto_xml_set_int("/t/n", 7); });
         const auto now = TreeTest::Get("/t/n");
         return Changed(rc, a, now == "1", now == "7");
       }},
      {"wto_xml_del", [] { TreeTest::Set("/t/x", "here"); },
       [](Attempt& a) {
         int rc = 1;
         a([&] { rc = wto_xml_del("/t/x"); });
         const auto now = TreeTest::Get("/t/x");
         return Changed(rc, a, now == "here", !now.has_value());
       }},
      {"wto_xml_write_file", [] { std::remove("/run/alloc.xml"); },
       [](Attempt& a) {
         int rc = 1;
         a([&] { rc = wto_xml_write_file("/run/alloc.xml"); });
         const bool written = ::access("/run/alloc.xml", F_OK) == 0;
         return Changed(rc, a, !written, written);
       }},
      {"wto_xml_read_file, relative name",
       [] {
         TreeTest::Set("/t/x", "from file");
         EXPECT_EQ(wto_xml_write_file("/run/alloc.xml"), 0);
         TreeTest::Set("/t/x", "in tree");
       },
       [](Attempt& a) {
         int rc = 1;
         a([&] { rc = wto_xml_read_file("alloc.xml"); });  // the test runs in /run
         const auto now = TreeTest::Get("/t/x");
         return Changed(rc, a, now == "in tree", now == "from file");
       }},
      // ---- the login operations -----------------------------------------
      {"wto_setTime of a new user", ThreeUsers,
       [](Attempt& a) {
         a([] { wto_setTime("erin", "10.0.0.5"); });
         return Login(0, a, {0}, 0, {kThree, {"alice", "bob", "dave", "erin"}});
       }},
      {"wto_chkTime", ThreeUsers,
       [](Attempt& a) {
         int rc = 0;
         a([&] { rc = wto_chkTime("bob", "10.0.0.2"); });
         return Login(rc, a, {WTO_ACTIVE}, WTO_NOT_LOGGED_IN, {kThree});
       }},
      {"wto_chkTime timing out", ThreeUsers,
       [](Attempt& a) {
         int rc = 0;
         a([&] { rc = wto_chkTime("dave", "10.0.0.4"); });
         return Login(rc, a, {WTO_TIMED_OUT}, WTO_NOT_LOGGED_IN, {kThree, {"alice", "bob"}});
       }},
      {"wto_getTime", ThreeUsers,
       [](Attempt& a) {
         int rc = 0;
         a([&] { rc = wto_getTime("alice", "10.0.0.1"); });
         return Login(rc >= 10 && rc < 100 ? 10 : rc, a, {10}, -1, {kThree});
       }},
      {"wto_delTime", ThreeUsers,
       [](Attempt& a) {
         a([] { wto_delTime("bob"); });
         return Login(0, a, {0}, 0, {kThree, {"alice", "dave"}});
       }},
      {"wto_delAllTime", ThreeUsers,
       [](Attempt& a) {
         int rc = 1;
         a([&] { rc = wto_delAllTime(); });
         return Login(rc < 0 ? -1 : rc, a, {0}, -1, {kThree, {}});
       }},
      {"wto_resetTime", ThreeUsers,
       [](Attempt& a) {
         a([] { wto_resetTime(); });
         return Login(0, a, {0}, 0, {kThree});
       }},
      {"wto_delTimeoutNode", ThreeUsers,
       [](Attempt& a) {
         a([] { wto_delTimeoutNode(); });
         return Login(0, a, {0}, 0, {kThree, {"alice", "bob"}});
       }},
      {"wto_showAll", ThreeUsers,
       [](Attempt& a) {
         // Its report goes nowhere: only that it returns and keeps the table.
         std::fflush(stdout);
         const int saved = ::dup(1);
         const int null = ::open("/dev/null", O_WRONLY);
         ::dup2(null, 1);
         ::close(null);
         a([] { wto_showAll(); });
         std::fflush(stdout);
         ::dup2(saved, 1);
         ::close(saved);
         return Login(0, a, {0}, 0, {kThree});
       }},
  };
  return rows;
}

class AllocFailureTest : public TreeTest {
 protected:
  void SetUp() override {
    TreeTest::SetUp();
    sandbox::BindFile(ShadowLine("alice", CryptHash("$6$", kPassword)) + ShadowLine("carol", Sha1Of(kPassword)),
                      "/etc/shadow");
    ASSERT_EQ(::chdir("/run"), 0);
  }
};

TEST_F(AllocFailureTest, EveryFunctionFailsCleanlyAtEveryAllocation) {
  for (const auto& row : Rows()) {
    SCOPED_TRACE(row.what);
    long n = 1;
    for (; n <= kMostAllocations; ++n) {
      row.prepare();
      Attempt attempt{n};
      const std::string wrong = row.run(attempt);
      EXPECT_EQ(wrong, "") << "with allocation " << n << " failing";
      if (!wrong.empty() || !attempt.failed) break;  // it needed fewer than n
    }
    EXPECT_LE(n, kMostAllocations) << "still allocating";
    // And it works again at once.
    row.prepare();
    Attempt unarmed{0};
    EXPECT_EQ(row.run(unarmed), "") << "after the failures";
  }
}

// Root judges a service uid's daemon inside the table lock's constructor,
// where nothing may throw: the judgement allocates nothing, whatever its
// answer (the path is longer than a string keeps without allocating).
TEST_F(AllocFailureTest, JudgingAServiceDaemonAllocatesNothing) {
  constexpr uid_t kService = 65534;
  constexpr const char* kFolder = "/run/service-daemon-folder";
  const std::string socket_path = std::string(kFolder) + "/private-tree.sock";
  ASSERT_EQ(::mkdir(kFolder, 0755), 0);
  ASSERT_EQ(::chown(kFolder, kService, kService), 0);
  const cfgtree::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_path.c_str());
  ASSERT_EQ(::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::chown(socket_path.c_str(), kService, kService), 0);
  for (const mode_t mode : {0755, 0775}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(::chmod(kFolder, mode), 0);
    alloc::FailNth(1);
    const bool trusted = cfgtree::TrustedDaemon(kService, 0, socket_path);
    EXPECT_FALSE(alloc::Disarm()) << "the judgement allocated";
    EXPECT_EQ(trusted, mode == 0755);
  }
}

}  // namespace
}  // namespace wto::test
