// The requests each operation sends, counted by the two daemons (the idle
// setting is read from the platform tree): an operation reads the count and
// the names, then only the nodes its answer needs, and writes only the
// nodes that change, and, for a change of more than one request, the nodes
// its undo puts back (a refused change is undone, not retried for ever).
#include <thread>

#include "request_count.hpp"
#include "tree_fixture.hpp"

namespace wto::test {
namespace {

struct Trips {
  const char* what;
  int records;  // users user1..userN from 10.0.0.1, all active
  std::function<void()> run;
  int expected;
};

using RoundTripTest = TreeTest;

// Every operation reads the daemon's mark once it holds the lock, and a
// change reads it again after its requests (src/tree/daemon_identity.hpp).
constexpr int kMark = 1;
constexpr int kCheck = 1;
// A read that finds no node reads the mark and the node again: a failed
// read alone does not tell a missing node from a daemon that failed (here,
// the missing count).
constexpr int kMissing = 2;

TEST_F(RoundTripTest, EachOperationSendsWhatItsAnswerNeeds) {
  std::vector<Trips> cases;
  for (const int n : {1, 10, 60}) {
    const std::string last = "user" + std::to_string(n);
    cases.push_back({"chkTime active", n, [=] { EXPECT_EQ(wto_chkTime(last.c_str(), "10.0.0.1"), WTO_ACTIVE); }, kMark + n + 6 + kCheck});
    cases.push_back({"chkTime from another address", n,
                     [=] { EXPECT_EQ(wto_chkTime(last.c_str(), "10.0.0.2"), WTO_OTHER_ADDRESS); }, kMark + n + 5});
    cases.push_back({"chkTime of nobody", n, [] { EXPECT_EQ(wto_chkTime("nobody", "10.0.0.1"), WTO_NOT_LOGGED_IN); },
                     kMark + n + 2});
    cases.push_back({"getTime", n, [=] { EXPECT_GE(wto_getTime(last.c_str(), "10.0.0.1"), 0); }, kMark + n + 2});
    // The address and the stamp are read for the undo; the flag, the last
    // request, needs none.
    cases.push_back({"setTime of a known user", n, [=] { wto_setTime(last.c_str(), "10.0.0.3"); }, kMark + n + 6 + kCheck});
    cases.push_back({"setTime of a new user", n, [] { wto_setTime("newcomer", "10.0.0.3"); }, kMark + n + 6 + kCheck});
    cases.push_back({"resetTime", n, [] { wto_resetTime(); }, kMark + (n == 1 ? 2 * n + 1 : 3 * n) + kCheck});
    cases.push_back({"purge with nobody timed out", n, [] { wto_delTimeoutNode(); }, kMark + 1 + 2 * n + 1});
    // The records after the removed one move down: 3 reads and 4 sets each;
    // the removed one's 3 leaves are read for the undo.
    cases.push_back({"delTime of the first record", n, [] { wto_delTime("user1"); },
                     kMark + (n == 1 ? 3 : n + 1 + 3 + 7 * (n - 1) + 2) + kCheck});
    cases.push_back({"delTime of the last record", n, [=] { wto_delTime(last.c_str()); }, kMark + (n == 1 ? 3 : n + 6) + kCheck});
    cases.push_back({"delTime of nobody", n, [] { wto_delTime("nobody"); }, kMark + n + 1});
  }
  cases.push_back({"setTime into an empty table", 0, [] { wto_setTime("newcomer", "10.0.0.3"); }, kMark + kMissing + 6 + kCheck});
  cases.push_back({"getTime in an empty table", 0, [] { EXPECT_EQ(wto_getTime("nobody", "10.0.0.1"), -1); }, kMark + 1 + kMissing});
  cases.push_back({"resetTime of an empty table", 0, [] { wto_resetTime(); }, kMark + 1 + kMissing});
  for (const Trips& c : cases) {
    wto_delAllTime();
    if (c.records > 0) Set("/wto/count", std::to_string(c.records));
    for (int i = 1; i <= c.records; ++i) PutItem(i, "user" + std::to_string(i), "10.0.0.1", wto_get_uptime());
    EXPECT_EQ(RequestsOf(c.run), c.expected) << c.what << ", N = " << c.records;
  }
}

// A process that has called before answers from its copy of the table,
// whatever N: after the daemon's mark (which every operation reads), the
// record's name is read to confirm the copy, then only what changes is
// written, and the mark read again after it.
struct WarmTrips {
  const char* what;
  std::function<void(const std::string& last)> run;
  int expected;
  bool new_second;  // the counted call comes in a second after the one before
};

TEST_F(RoundTripTest, AWarmCallSendsTheSameFewRequestsAtAnySize) {
  const std::vector<WarmTrips> cases = {
      {"chkTime active", [](const std::string& last) { EXPECT_EQ(wto_chkTime(last.c_str(), "10.0.0.1"), WTO_ACTIVE); },
       1 + kMark + 1 + 1 + kCheck, true},
      {"chkTime again within the second",
       [](const std::string& last) { EXPECT_EQ(wto_chkTime(last.c_str(), "10.0.0.1"), WTO_ACTIVE); }, 1 + kMark + 1,
       false},
      {"chkTime from another address",
       [](const std::string& last) { EXPECT_EQ(wto_chkTime(last.c_str(), "10.0.0.2"), WTO_OTHER_ADDRESS); },
       1 + kMark + 1, false},
      {"chkTime of nobody", [](const std::string&) { EXPECT_EQ(wto_chkTime("nobody", "10.0.0.1"), WTO_NOT_LOGGED_IN); },
       1 + kMark, false},
      {"getTime", [](const std::string& last) { EXPECT_GE(wto_getTime(last.c_str(), "10.0.0.1"), 0); }, kMark + 1,
       false},
      // The undo comes from the copy: nothing is read for it.
      {"setTime of a known user", [](const std::string& last) { wto_setTime(last.c_str(), "10.0.0.1"); },
       kMark + 1 + 3 + kCheck, false},
  };
  for (const int n : {1, 10, 60}) {
    const std::string last = "user" + std::to_string(n);
    for (const WarmTrips& c : cases) {
      long counted = -1;
      for (int attempt = 0; attempt < 10 && counted < 0; ++attempt) {
        wto_delAllTime();
        Set("/wto/count", std::to_string(n));
        for (int i = 1; i <= n; ++i) PutItem(i, "user" + std::to_string(i), "10.0.0.1", wto_get_uptime() - 1);
        // The first call reads the table; the copy holds the leaves after it.
        EXPECT_EQ(wto_chkTime(last.c_str(), "10.0.0.1"), WTO_ACTIVE);
        const int32_t second = wto_get_uptime();
        if (c.new_second) {
          while (wto_get_uptime() == second) std::this_thread::yield();
        }
        const long got = RequestsOf([&] { c.run(last); });
        // Within the second of the first call, or (new_second) the next.
        if (wto_get_uptime() == second + (c.new_second ? 1 : 0)) counted = got;
      }
      EXPECT_EQ(counted, c.expected) << c.what << ", N = " << n;
    }
  }
}

}  // namespace
}  // namespace wto::test
