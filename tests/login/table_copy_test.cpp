// A process's copy of the table against everything that can change the table
// between two of its calls. The process (the observer) reads every record
// first, so its copy holds them; then the row changes the table; then each
// of the observer's answers must be the one a full read of the tree gives.
// A write behind the library's back is the exception: seen once the copy
// has aged out, and meanwhile no write from the stale copy creates a node
// a full read would not account for.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "little_endian.hpp"
#include "whole_table.hpp"

namespace wto::test {
namespace {

using whole::Record;
using whole::Table;

constexpr int32_t kIdleMinutes = 5;

struct User {
  const char* name;
  const char* ip;
};
constexpr User kUsers[] = {{"alice", "10.0.0.1"}, {"bob", "10.0.0.2"}, {"carol", "10.0.0.3"}};

// Runs `body` in a forked child; its exit code, or -1 when it did not end
// within the bound.
int InChild(const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child == 0) std::_Exit(body() & 0xff);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    int status = 0;
    if (::waitpid(child, &status, WNOHANG) == child) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// What a check answers on `table` at `now`, by the rule of the whole-table
// algorithm (without its change).
int FullReadCheck(const Table& table, const std::string& name, const std::string& ip, int32_t now) {
  for (const Record& r : table) {
    if (r.name != name) continue;
    if (r.login != 1) return WTO_NOT_LOGGED_IN;
    if (whole::TimedOut(now, r.time, kIdleMinutes)) return WTO_TIMED_OUT;
    return r.ip == ip ? WTO_ACTIVE : WTO_OTHER_ADDRESS;
  }
  return WTO_NOT_LOGGED_IN;
}
int FullReadQuery(const Table& table, const std::string& name, int32_t now) {
  for (const Record& r : table) {
    if (r.name == name) return static_cast<int32_t>(static_cast<uint32_t>(now) - static_cast<uint32_t>(r.time));
  }
  return -1;
}

// The daemon's mark (two 64-bit halves, as 32 hex digits in its tree), as
// the first operation on it left it.
std::pair<uint64_t, uint64_t> DaemonMark() {
  char text[64] = {};
  EXPECT_EQ(cfgtreec_get_wb(kPrivateSocket, 0, "/wto_daemon/mark", text, sizeof text), 0);
  const std::string mark(text);
  EXPECT_EQ(mark.size(), 32u) << mark;
  if (mark.size() != 32) return {0, 0};
  return {std::stoull(mark.substr(0, 16), nullptr, 16), std::stoull(mark.substr(16), nullptr, 16)};
}

// A record as the library writes it into the lock file (little-endian
// numbers): `magic`, the body's size and its FNV-1a sum, then the body.
std::string Sealed(uint32_t magic, const std::string& body) {
  uint64_t sum = 0xcbf29ce484222325ULL;
  for (const char c : body) {
    sum ^= static_cast<unsigned char>(c);
    sum *= 0x100000001b3ULL;
  }
  std::string record;
  PutLittleEndian(record, magic);
  PutLittleEndian(record, static_cast<uint32_t>(body.size()));
  PutLittleEndian(record, sum);
  return record + body;
}

// An intent record of a change meant for the daemon serving now, left by a
// holder that died before it was sent (its undo empty).
std::string IntentRecord(const std::vector<std::pair<std::string, std::string>>& sets) {
  const auto [high, low] = DaemonMark();
  std::string body;
  const auto text = [&](const std::string& s) {
    PutLittleEndian(body, static_cast<uint32_t>(s.size()));
    body += s;
  };
  PutLittleEndian(body, high);
  PutLittleEndian(body, low);
  PutLittleEndian(body, static_cast<uint32_t>(sets.size()));
  for (const auto& [path, value] : sets) {
    PutLittleEndian(body, uint8_t{1});  // a set
    text(path);
    text(value);
  }
  PutLittleEndian(body, uint32_t{0});
  return Sealed(0x4a4f5457, body);  // "WTOJ"
}
// The record that says a sweep is due.
std::string SweepRecord() { return Sealed(0x534f5457, ""); }  // "WTOS"
// Puts `record` at the start of the lock file, as a holder does: written
// over, never cut, so every process's view of the file stays.
void PutRecord(const std::string& record) {
  const int fd = ::open(kLockFile, O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::pwrite(fd, record.data(), record.size(), 0), static_cast<ssize_t>(record.size()));
  ::close(fd);
}

// Stops the private daemon (its table goes with it) and starts another the
// library's way, from another process, whose table is `dump` loaded
// straight on the socket: the same names, leaves of its own, and no write
// through the library. Not the old daemon's mark: the new daemon is told
// apart by having none.
void ReplaceDaemon(int sig, const std::string& dump) {
  const pid_t old = sandbox::DaemonPid(kPrivateSocket);
  ASSERT_GT(old, 0);
  sandbox::Kill(old, sig);
  ASSERT_EQ(InChild([] { return init_xml_daemon() == 0 ? 0 : 1; }), 0);
  ASSERT_NE(sandbox::DaemonPid(kPrivateSocket), old);
  const std::string file = sandbox::WriteFile("/run/wto-next-table.xml", TreeTest::WithoutMark(dump));
  ASSERT_EQ(cfgtreec_reload(kPrivateSocket, 0, file.c_str()), 0);
}

// The whole private tree as a file holds it.
std::string DumpText() {
  const char* file = "/run/wto-copy-dump.xml";
  EXPECT_EQ(cfgtreec_dump(kPrivateSocket, 0, file), 0);
  return sandbox::ReadFile(file);
}
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

class TableCopyTest : public TreeTest {
 protected:
  void SetUp() override {
    TreeTest::SetUp();
    SetIdle(std::to_string(kIdleMinutes));
    for (const User& u : kUsers) wto_setTime(u.name, u.ip);
  }

  // The observer reads every record: its copy holds each one's stamp and,
  // after a check, its flag and address (a check of a timed-out record
  // would remove it: `checks` false leaves them to the row).
  static void Observe(bool checks = true) {
    for (const User& u : kUsers) {
      wto_getTime(u.name, u.ip);
      if (checks) wto_chkTime(u.name, u.ip);
    }
  }

  // Each answer of the observer, for every user from `ip` (their own
  // address when null), against a full read of the tree just before it.
  static void ExpectFullReadAnswers(const char* ip = nullptr) {
    for (const char* name : {"alice", "bob", "carol", "dave"}) {
      std::string address = ip != nullptr ? ip : "10.0.0.9";
      for (const User& u : kUsers)
        if (ip == nullptr && std::strcmp(u.name, name) == 0) address = u.ip;
      for (int attempt = 0; attempt < 10; ++attempt) {
        const int32_t now = wto_get_uptime();
        const int want_query = FullReadQuery(whole::Load(), name, now);
        const int query = wto_getTime(name, address.c_str());
        const int want_check = FullReadCheck(whole::Load(), name, address, now);
        const int check = wto_chkTime(name, address.c_str());
        if (wto_get_uptime() != now) continue;
        EXPECT_EQ(query, want_query) << "getTime of " << name;
        EXPECT_EQ(check, want_check) << "chkTime of " << name << " from " << address;
        break;
      }
    }
  }
};

struct CopyCase {
  const char* what;
  std::function<void()> prepare;  // before the observer reads
  std::function<void()> change;   // between the observer's calls
  const char* ip;                 // the address the answers are asked for (null: each user's own)
  bool checks = true;             // the observer checks every user first (Observe)
};

void PrintTo(const CopyCase& c, std::ostream* out) { *out << c.what; }

const std::vector<CopyCase>& CopyCases() {
  static const std::vector<CopyCase> cases = {
      {"another process's login of a new user", {},
       [] { ASSERT_EQ(InChild([] { return wto_setTimeResult("dave", "10.0.0.9"); }), 0); }, "10.0.0.9"},
      {"another process's login of a known user from elsewhere", {},
       [] { ASSERT_EQ(InChild([] { return wto_setTimeResult("bob", "10.0.0.9"); }), 0); }, nullptr},
      {"another process's logout", {},
       [] { ASSERT_EQ(InChild([] { return wto_delTimeResult("alice"); }), 0); }, nullptr},
      {"another process's purge",
       [] { ASSERT_EQ(wto_xml_set_int("/wto/item:2/wto_time", wto_get_uptime() - 1000), 0); },
       [] { ASSERT_EQ(InChild([] { return wto_delTimeoutNodeResult(); }), 0); }, nullptr, false},
      {"another process's reset",
       [] { ASSERT_EQ(wto_xml_set_int("/wto/item:2/wto_time", wto_get_uptime() - 100), 0); },
       [] { ASSERT_EQ(InChild([] { return wto_resetTimeResult(); }), 0); }, nullptr, false},
      {"another process's logout of all", {}, [] { ASSERT_EQ(InChild([] { return wto_delAllTime(); }), 0); },
       nullptr},
      {"a forked child's login, made with its parent's copy", {},
       [] { ASSERT_EQ(InChild([] { return wto_setTimeResult("carol", "10.0.0.9"); }), 0); }, "10.0.0.9"},
      {"a write through wto_xml_set_str", {},
       [] { ASSERT_EQ(InChild([] { return wto_xml_set_str("/wto/item:1/wto_login", "0"); }), 0); }, nullptr},
      {"a write through wto_xml_set_int", {},
       [] {
         ASSERT_EQ(InChild([] { return wto_xml_set_int("/wto/item:2/wto_time", wto_get_uptime() - 77); }), 0);
       },
       nullptr},
      {"a delete through wto_xml_del", {},
       [] {
         ASSERT_EQ(InChild([] { return wto_xml_del("/wto/item:3/wto_ip"); }), 0);
       },
       nullptr},
      {"a reload through wto_xml_read_file",
       [] {
         // The table saved; bob logs in again from elsewhere after.
         ASSERT_EQ(wto_xml_write_file("/run/wto-three.xml"), 0);
         wto_setTime("bob", "10.0.0.9");
       },
       [] { ASSERT_EQ(InChild([] { return wto_xml_read_file("/run/wto-three.xml"); }), 0); }, nullptr},
      {"an intent record replayed by another process", {},
       [] {
         // A login's three leaves, as one operation writes them.
         PutRecord(IntentRecord({{"/wto/item:2/wto_ip", "10.0.0.9"},
                                 {"/wto/item:2/wto_time", std::to_string(wto_get_uptime())},
                                 {"/wto/item:2/wto_login", "1"}}));
         ASSERT_EQ(InChild([] { return wto_getTime("nobody", "10.0.0.1") == -1 ? 0 : 1; }), 0);
         ASSERT_EQ(TreeTest::Get("/wto/item:2/wto_ip"), std::optional<std::string>("10.0.0.9")) << "not replayed";
       },
       "10.0.0.9"},
      {"an intent record replayed by the observer itself", {},
       [] { PutRecord(IntentRecord({{"/wto/item:3/wto_time", std::to_string(wto_get_uptime() - 60)}})); }, nullptr},
      {"a sweep record", [] { ASSERT_EQ(wto_xml_set_str("/wto/item:3/wto_login", "0"), 0); },
       [] {
         PutRecord(SweepRecord());
         ASSERT_EQ(InChild([] { return wto_getTime("nobody", "10.0.0.1") == -1 ? 0 : 1; }), 0);
       },
       nullptr},
      {"a daemon killed and started again", {},
       [] { ReplaceDaemon(SIGKILL, Replaced(DumpText(), "<wto_ip>10.0.0.1</wto_ip>", "<wto_ip>10.0.0.9</wto_ip>")); },
       "10.0.0.9"},
      {"a daemon stopped and replaced", {},
       [] { ReplaceDaemon(SIGTERM, Replaced(DumpText(), "<wto_login>1</wto_login>", "<wto_login>0</wto_login>")); },
       nullptr},
  };
  return cases;
}

class TableCopyCaseTest : public TableCopyTest, public ::testing::WithParamInterface<CopyCase> {};

TEST_P(TableCopyCaseTest, TheObserversNextAnswersAreThoseOfAFullRead) {
  const CopyCase& c = GetParam();
  if (c.prepare) {
    ASSERT_NO_FATAL_FAILURE(c.prepare());
  }
  Observe(c.checks);
  ASSERT_NO_FATAL_FAILURE(c.change());
  ExpectFullReadAnswers(c.ip);
}

INSTANTIATE_TEST_SUITE_P(Changes, TableCopyCaseTest, ::testing::ValuesIn(CopyCases()),
                         sandbox::TestName<CopyCase>);

// A forked child starts with its parent's copy; a change its parent makes
// after the fork reaches the child's answers.
TEST_F(TableCopyTest, AForkedChildSeesItsParentsLaterChange) {
  Observe();
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(go[1]);
    char byte = 0;
    if (::read(go[0], &byte, 1) != 1) std::_Exit(10);
    const bool right = wto_chkTime("bob", "10.0.0.9") == WTO_ACTIVE && wto_chkTime("bob", "10.0.0.2") == WTO_OTHER_ADDRESS &&
                       wto_getTime("alice", "10.0.0.1") == -1;
    std::_Exit(right ? 0 : 1);
  }
  ::close(go[0]);
  wto_setTime("bob", "10.0.0.9");
  wto_delTime("alice");
  ASSERT_EQ(::write(go[1], "g", 1), 1);
  ::close(go[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child answered from its parent's old copy";
}

// Straight on the socket, without the library: the observer answers from
// its copy until the copy has aged out, then as a full read.
TEST_F(TableCopyTest, AWriteBehindTheLibrarysBackIsSeenOnceTheCopyAgesOut) {
  Observe();
  ASSERT_EQ(cfgtreec_set(kPrivateSocket, 0, "/wto/item:1/wto_ip", "10.0.0.9"), 0);
  const auto written = std::chrono::steady_clock::now();
  // Polled, not timed: the answer changes once the copy is read again.
  while (wto_chkTime("alice", "10.0.0.9") != WTO_ACTIVE) {
    ASSERT_LT(std::chrono::steady_clock::now() - written, std::chrono::seconds(60)) << "never seen";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ExpectFullReadAnswers();
}

// Until then, a call from the stale copy writes nothing a full read would
// not account for: no stamp into a record that is gone, no partial item.
TEST_F(TableCopyTest, AStaleCopyWritesNoNodeAFullReadWouldNotAccountFor) {
  struct Stale {
    const char* what;
    std::function<void()> call;
  };
  const Stale calls[] = {
      {"check", [] { EXPECT_EQ(wto_chkTime("carol", "10.0.0.3"), WTO_NOT_LOGGED_IN); }},
      {"query", [] { EXPECT_EQ(wto_getTime("carol", "10.0.0.3"), -1); }},
      {"login", [] { EXPECT_EQ(wto_setTimeResult("carol", "10.0.0.3"), 0); }},
  };
  for (const Stale& s : calls) {
    SCOPED_TRACE(s.what);
    wto_delAllTime();
    for (const User& u : kUsers) wto_setTime(u.name, u.ip);
    Observe();
    // carol's record goes behind the library's back.
    ASSERT_EQ(cfgtreec_del(kPrivateSocket, 0, "/wto/item:3"), 0);
    ASSERT_EQ(cfgtreec_set(kPrivateSocket, 0, "/wto/count", "2"), 0);
    s.call();
    const bool logged_in = std::string(s.what) == "login";
    EXPECT_EQ(Get("/wto/count"), logged_in ? "3" : "2");
    EXPECT_EQ(Get("/wto/item:3/name"), logged_in ? std::optional<std::string>("carol") : std::nullopt);
    EXPECT_EQ(Get("/wto/item:3/wto_time").has_value(), logged_in) << "a stamp without its record";
    const std::vector<std::string> names =
        logged_in ? std::vector<std::string>{"alice", "bob", "carol"} : std::vector<std::string>{"alice", "bob"};
    EXPECT_EQ(StoredNames(), names);
  }
}

// The count's page holds little-endian words on every CPU, as the intent
// record does: processes of either byte order on one machine (one of them
// emulated) read and move the same count.
TEST_F(TableCopyTest, TheCountPageReadsTheSameOnEveryCpu) {
  const auto page = [] {
    std::string bytes(24, '\0');
    std::ifstream in(kLockFile, std::ios::binary);
    in.seekg(std::streamoff{64} << 20);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    EXPECT_TRUE(in) << "no count page";
    return bytes;
  };
  const std::string before = page();
  EXPECT_EQ(before.substr(0, 8), "WTOCOUNT");
  // A wrapper moves the count before its request and once it is answered.
  ASSERT_EQ(wto_xml_set_str("/wto/item:1/wto_login", "1"), 0);
  const std::string after = page();
  EXPECT_EQ(after.substr(0, 16), before.substr(0, 16)) << "the magic and the nonce stay";
  EXPECT_EQ(GetLittleEndian<uint64_t>(std::string_view(after).substr(16)),
            GetLittleEndian<uint64_t>(std::string_view(before).substr(16)) + 2);
}

}  // namespace
}  // namespace wto::test
