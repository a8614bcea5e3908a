// The library against the whole-table algorithm (whole_table.hpp): on the
// same tree, each operation gives the same result and leaves the tree byte
// for byte the same, for random tables the library could have written and
// for hand-made trees it never writes (which it must put right as the whole
// store does); and long-lived processes, each answering from its copy of
// the table, against a model of the table.
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include "whole_table.hpp"

namespace wto::test {
namespace {

// The starting tree of a comparison is kept in this file, so that the library and the whole-table
// oracle can both begin from it. A test builds a tree, Steps pairs each library call with its
// oracle counterpart, and Compare runs both sides and compares the results and the dumps. The
// random test runs one step per table, while the hand-made trees go through every step with
// several names.
constexpr const char* kFixture = "/run/wto-differential.xml";
// In minutes, so the limit is 300 seconds. SetUp stores it for the library and Steps hands it to
// the oracle; the two must agree or the comparison means nothing.
constexpr int32_t kIdle = 5;

// Operations without a result return 0 on both sides, so for them only the tree dumps can differ.
struct Step {
  std::string what;
  std::function<int()> library;
  std::function<int()> oracle;
};

class DifferentialTest : public TreeTest {
 protected:
  void SetUp() override {
    TreeTest::SetUp();
    SetIdle(std::to_string(kIdle));
  }

  // Runs the step on the current tree through the library and through the
  // oracle, within one second of the clock.
  void Compare(const Step& step) {
    // Saved once before the loop, because the runs overwrite the current tree.
    ASSERT_EQ(wto_xml_write_file(kFixture), 0);
    for (int attempt = 0; attempt < 10; ++attempt) {
      const int32_t now = wto_get_uptime();
      ASSERT_EQ(wto_xml_read_file(kFixture), 0);
      const int got = step.library();
      // This dump has to be taken before the fixture is read again, since that discards what the
      // library wrote.
      const std::string library_dump = Dump();
      ASSERT_EQ(wto_xml_read_file(kFixture), 0);
      const int expected = step.oracle();
      const std::string oracle_dump = Dump();
      // If the second changed, the two sides may have written different stamps, so the attempt is
      // dropped without comparing and both start again from the fixture.
      if (wto_get_uptime() != now) continue;
      EXPECT_EQ(got, expected) << step.what;
      EXPECT_EQ(library_dump, oracle_dump) << step.what;
      return;
    }
    FAIL() << "the clock ticked during every attempt";
  }

  static std::vector<Step> Steps(const std::string& name, const std::string& ip) {
    return {
        {"setTime " + name + " " + ip, [=] { wto_setTime(name.c_str(), ip.c_str()); return 0; },
         [=] { whole::SetTime(name, ip); return 0; }},
        {"chkTime " + name + " " + ip, [=] { return wto_chkTime(name.c_str(), ip.c_str()); },
         [=] { return whole::ChkTime(name, ip, kIdle); }},
        {"getTime " + name, [=] { return wto_getTime(name.c_str(), ip.c_str()); },
         [=] { return whole::GetTime(name); }},
        {"delTime " + name, [=] { wto_delTime(name.c_str()); return 0; }, [=] { whole::DelTime(name); return 0; }},
        {"resetTime", [] { wto_resetTime(); return 0; }, [] { whole::ResetTime(); return 0; }},
        {"purge", [] { wto_delTimeoutNode(); return 0; }, [] { whole::Purge(kIdle); return 0; }},
        {"setTimeUnlessActiveElsewhere " + name + " " + ip,
         [=] { return wto_setTimeUnlessActiveElsewhere(name.c_str(), ip.c_str()); },
         [=] { return whole::SetTimeUnlessActiveElsewhere(name, ip, kIdle); }},
        {"delTimeIfFrom " + name + " " + ip, [=] { return wto_delTimeIfFrom(name.c_str(), ip.c_str()); },
         [=] { return whole::DelTimeIfFrom(name, ip); }},
    };
  }
};

TEST_F(DifferentialTest, RandomTablesTheLibraryCouldHaveWritten) {
  // The fixed seed gives the same draws on each run, though the stamps still follow the clock.
  std::mt19937 random(20261224);
  const char* addresses[] = {"10.0.0.1", "10.0.0.2", "2001:db8::1", "192.0.2.7"};
  for (int round = 0; round < 60; ++round) {
    const int records = static_cast<int>(random() % 61);
    wto_delAllTime();
    const int32_t now = wto_get_uptime();
    std::vector<std::string> names;
    // With no records the count is left out too, matching a table that was never written.
    if (records > 0) Set("/wto/count", std::to_string(records));
    for (int i = 1; i <= records; ++i) {
      // The index at the end keeps names distinct even when the random numbers repeat, as in u17_1
      // and u17_2. Duplicates belong to the next test.
      names.push_back("u" + std::to_string(random() % 100000) + "_" + std::to_string(i));
      const int32_t stamp = now - static_cast<int32_t>(random() % 601);  // half of them past the 300 s limit
      // About one record in eight draws its flag from 0, 1 and 2; the others get 1.
      const int login = random() % 8 == 0 ? static_cast<int>(random() % 3) : 1;
      PutItem(i, names.back(), addresses[random() % 4], stamp, login);
    }
    // Testing records first keeps the modulo from dividing by zero. About a quarter of the draws
    // use a name that is not in the table.
    const std::string name = records > 0 && random() % 4 != 0 ? names[random() % records] : "newcomer";
    const std::string ip = addresses[random() % 4];
    const auto steps = Steps(name, ip);
    const Step& step = steps[random() % steps.size()];
    SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(records) + " records");
    Compare(step);
  }
}

TEST_F(DifferentialTest, TreesTheLibraryNeverWritesArePutRightAsTheWholeStoreDoes) {
  const int32_t now = wto_get_uptime();
  const struct {
    const char* what;
    std::function<void()> tree;
  } trees[] = {
      {"two records with one name",
       [&] { Set("/wto/count", "3"); PutItem(1, "bob", "10.0.0.1", now); PutItem(2, "alice", "10.0.0.2", now);
             PutItem(3, "bob", "10.0.0.3", now); }},
      {"a gap before the count",
       [&] { Set("/wto/count", "3"); PutItem(1, "alice", "10.0.0.1", now); PutItem(3, "bob", "10.0.0.2", now); }},
      {"a count past the items", [&] { Set("/wto/count", "4"); PutItem(1, "alice", "10.0.0.1", now); }},
      {"count abc", [&] { Set("/wto/count", "abc"); PutItem(1, "alice", "10.0.0.1", now); }},
      {"count -1", [&] { Set("/wto/count", "-1"); PutItem(1, "alice", "10.0.0.1", now); }},
      {"count 0", [&] { Set("/wto/count", "0"); PutItem(1, "alice", "10.0.0.1", now); }},
      {"count +1", [&] { Set("/wto/count", "+1"); PutItem(1, "alice", "10.0.0.1", now); }},
      {"count with trailing text", [&] { Set("/wto/count", "1x"); PutItem(1, "alice", "10.0.0.1", now); }},
      {"a name past the read limit",
       [&] { Set("/wto/count", "1"); PutItem(1, std::string(200, 'a'), "10.0.0.1", now); }},
  };
  for (const auto& t : trees) {
    // The name of 127 characters equals the 200-character one once that is cut at the read limit,
    // so the last tree is tried with a name that matches its record.
    for (const std::string& name : std::vector<std::string>{"alice", "bob", "newcomer", std::string(127, 'a')}) {
      for (const Step& step : Steps(name, "10.0.0.1")) {
        // Compare leaves the oracle's result behind, so the tree is built afresh for each step.
        wto_delAllTime();
        t.tree();
        SCOPED_TRACE(t.what);
        Compare(step);
      }
    }
  }
}

// ---- long-lived processes -------------------------------------------------
// Workers that live through the whole run, each keeping its copy of the
// table, take random operations in turn, one at a time; every answer and
// the tree after it are compared with a model of the table. Worker 0 makes
// each of its calls in a child it forks for it (the child starts with the
// worker's copy); worker 1 also changes leaves through the exported
// wto_xml_* wrappers.

enum Op : int { kSet, kCheck, kQuery, kLogout, kReset, kPurge, kLogoutAll, kWrapIp, kWrapStamp, kWrapFlag };

struct Command {
  int op = 0;
  int user = 0;
  int address = 0;
  int value = 0;  // of a wrapper's write; the item is user + 1
};

const char* const kNames[] = {"u0", "u1", "u2", "u3", "u4", "u5"};
const char* const kAddresses[] = {"10.0.0.1", "10.0.0.2", "2001:db8::1", "192.0.2.7"};

int Perform(const Command& c) {
  const char* name = kNames[c.user];
  const char* ip = kAddresses[c.address];
  const std::string item = "/wto/item:" + std::to_string(c.user + 1);
  switch (c.op) {
    case kSet: return wto_setTimeResult(name, ip);
    case kCheck: return wto_chkTime(name, ip);
    case kQuery: return wto_getTime(name, ip);
    case kLogout: return wto_delTimeResult(name);
    case kReset: return wto_resetTimeResult();
    case kPurge: return wto_delTimeoutNodeResult();
    case kLogoutAll: return wto_delAllTime();
    case kWrapIp: return wto_xml_set_str((item + "/wto_ip").c_str(), ip);
    case kWrapStamp: return wto_xml_set_int((item + "/wto_time").c_str(), c.value);
    case kWrapFlag: return wto_xml_set_int((item + "/wto_login").c_str(), c.value);
  }
  return -1000;
}

// A worker: reads commands, answers each with its result, until its pipe
// closes.
[[noreturn]] void Work(int in, int out, bool forks) {
  Command c;
  while (::read(in, &c, sizeof c) == static_cast<ssize_t>(sizeof c)) {
    int result = 0;
    if (forks) {
      int back[2];
      if (::pipe(back) != 0) std::_Exit(3);
      const pid_t child = ::fork();
      if (child == 0) {
        const int r = Perform(c);
        std::_Exit(::write(back[1], &r, sizeof r) == static_cast<ssize_t>(sizeof r) ? 0 : 4);
      }
      ::close(back[1]);
      if (::read(back[0], &result, sizeof result) != static_cast<ssize_t>(sizeof result)) result = -2000;
      ::close(back[0]);
      ::waitpid(child, nullptr, 0);
    } else {
      result = Perform(c);
    }
    if (::write(out, &result, sizeof result) != static_cast<ssize_t>(sizeof result)) std::_Exit(5);
  }
  std::_Exit(0);
}

struct Worker {
  pid_t pid = -1;
  int to = -1;
  int from = -1;
};

// The model's answer to `c` at `now`, and its change of `table`.
int Model(whole::Table& table, const Command& c, int32_t now) {
  const std::string name = kNames[c.user];
  const std::string ip = kAddresses[c.address];
  whole::Record* r = whole::Find(table, name);
  const auto erase = [&table](const whole::Record* gone) { table.erase(table.begin() + (gone - table.data())); };
  switch (c.op) {
    case kSet:
      if (r != nullptr) *r = {name, ip, now, 1};
      else table.push_back({name, ip, now, 1});
      return 0;
    case kCheck:
      if (r == nullptr || r->login != 1) return WTO_NOT_LOGGED_IN;
      if (whole::TimedOut(now, r->time, kIdle)) {
        erase(r);
        return WTO_TIMED_OUT;
      }
      if (r->ip != ip) return WTO_OTHER_ADDRESS;
      r->time = now;
      return WTO_ACTIVE;
    case kQuery: return r == nullptr ? -1 : static_cast<int32_t>(static_cast<uint32_t>(now) - static_cast<uint32_t>(r->time));
    case kLogout:
      if (r == nullptr) return -ENOENT;
      erase(r);
      return 0;
    case kReset:
      for (whole::Record& each : table) each.time = now;
      return 0;
    case kPurge:
      std::erase_if(table, [&](const whole::Record& each) { return whole::TimedOut(now, each.time, kIdle); });
      return 0;
    case kLogoutAll: table.clear(); return 0;
    case kWrapIp: table[static_cast<std::size_t>(c.user)].ip = ip; return 0;
    case kWrapStamp: table[static_cast<std::size_t>(c.user)].time = c.value; return 0;
    case kWrapFlag: table[static_cast<std::size_t>(c.user)].login = c.value; return 0;
  }
  return -1000;
}

bool SameTable(const whole::Table& a, const whole::Table& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].name != b[i].name || a[i].ip != b[i].ip || a[i].time != b[i].time || a[i].login != b[i].login) return false;
  }
  return true;
}

TEST_F(DifferentialTest, LongLivedProcessesAnswerFromTheirCopiesAsTheModel) {
  constexpr int kWorkers = 4;
  std::vector<Worker> workers;
  for (int w = 0; w < kWorkers; ++w) {
    int to[2];
    int from[2];
    ASSERT_EQ(::pipe(to), 0);
    ASSERT_EQ(::pipe(from), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(to[1]);
      ::close(from[0]);
      // The others' ends too: each worker sees its pipe close at the end.
      for (const Worker& other : workers) {
        ::close(other.to);
        ::close(other.from);
      }
      Work(to[0], from[1], w == 0);
    }
    ::close(to[0]);
    ::close(from[1]);
    workers.push_back({pid, to[1], from[0]});
  }
  std::mt19937 random(20270104);
  whole::Table model = whole::Load();
  int compared = 0;
  int worker = 0;
  for (int step = 0; step < 1500; ++step) {
    // Mostly the same worker again, so that its copy is warm.
    if (random() % 4 == 0) worker = static_cast<int>(random() % kWorkers);
    Command c;
    c.user = static_cast<int>(random() % 6);
    c.address = static_cast<int>(random() % 4);
    const int pick = static_cast<int>(random() % 100);
    c.op = pick < 25 ? kCheck : pick < 45 ? kQuery : pick < 70 ? kSet : pick < 78 ? kLogout : pick < 82 ? kReset
           : pick < 86 ? kPurge : pick < 87 ? kLogoutAll : kCheck;
    if (worker == 1 && pick >= 87 && !model.empty()) {
      c.op = kWrapIp + static_cast<int>(random() % 3);
      c.user = static_cast<int>(random() % model.size());
      c.value = c.op == kWrapFlag ? static_cast<int>(random() % 2) : wto_get_uptime() - static_cast<int>(random() % 601);
    }
    const int32_t now = wto_get_uptime();
    ASSERT_EQ(::write(workers[worker].to, &c, sizeof c), static_cast<ssize_t>(sizeof c));
    int got = 0;
    ASSERT_EQ(::read(workers[worker].from, &got, sizeof got), static_cast<ssize_t>(sizeof got)) << "worker " << worker;
    const whole::Table tree = whole::Load();
    if (wto_get_uptime() != now) {
      model = tree;  // the clock ticked: the model takes the tree as it is
      continue;
    }
    const int want = Model(model, c, now);
    ++compared;
    EXPECT_EQ(got, want) << "step " << step << ", worker " << worker << ", op " << c.op << " of " << kNames[c.user]
                         << " from " << kAddresses[c.address];
    EXPECT_TRUE(SameTable(tree, model)) << "step " << step << ", worker " << worker << ", op " << c.op;
    if (HasFailure()) break;
    if (!SameTable(tree, model)) model = tree;
  }
  for (const Worker& w : workers) {
    ::close(w.to);
    ::close(w.from);
    int status = 0;
    EXPECT_EQ(::waitpid(w.pid, &status, 0), w.pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_GT(compared, 1000) << "the clock ticked through most steps";
}

}  // namespace
}  // namespace wto::test
