// The library against the whole-table algorithm (whole_table.hpp): on the
// same tree, each operation gives the same result and leaves the tree byte
// for byte the same, for random tables the library could have written and
// for hand-made trees it never writes (which it must put right as the whole
// store does).
#include <random>

#include "whole_table.hpp"

namespace wto::test {
namespace {

constexpr const char* kFixture = "/run/wto-differential.xml";
constexpr int32_t kIdle = 5;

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
    ASSERT_EQ(wto_xml_write_file(kFixture), 0);
    for (int attempt = 0; attempt < 10; ++attempt) {
      const int32_t now = wto_get_uptime();
      ASSERT_EQ(wto_xml_read_file(kFixture), 0);
      const int got = step.library();
      const std::string library_dump = Dump();
      ASSERT_EQ(wto_xml_read_file(kFixture), 0);
      const int expected = step.oracle();
      const std::string oracle_dump = Dump();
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
  std::mt19937 random(20261224);
  const char* addresses[] = {"10.0.0.1", "10.0.0.2", "2001:db8::1", "192.0.2.7"};
  for (int round = 0; round < 60; ++round) {
    const int records = static_cast<int>(random() % 61);
    wto_delAllTime();
    const int32_t now = wto_get_uptime();
    std::vector<std::string> names;
    if (records > 0) Set("/wto/count", std::to_string(records));
    for (int i = 1; i <= records; ++i) {
      names.push_back("u" + std::to_string(random() % 100000) + "_" + std::to_string(i));
      const int32_t stamp = now - static_cast<int32_t>(random() % 601);  // half of them past the 300 s limit
      const int login = random() % 8 == 0 ? static_cast<int>(random() % 3) : 1;
      PutItem(i, names.back(), addresses[random() % 4], stamp, login);
    }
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
    for (const std::string& name : std::vector<std::string>{"alice", "bob", "newcomer", std::string(127, 'a')}) {
      for (const Step& step : Steps(name, "10.0.0.1")) {
        wto_delAllTime();
        t.tree();
        SCOPED_TRACE(t.what);
        Compare(step);
      }
    }
  }
}

}  // namespace
}  // namespace wto::test
