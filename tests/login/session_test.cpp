// The two changes of a login session: recording unless the user is active
// from another address, and removing only while the record holds this
// login's address. Each decides from what the table holds under the lock,
// (concurrency_test.cpp has a change made while the call waits for it).
#include "tree_fixture.hpp"

namespace wto::test {
namespace {

using SessionTest = TreeTest;

// The user's record before the call: none, or one from `ip`, `age` seconds
// idle, with login flag `login`.
struct Before {
  bool present = false;
  const char* ip = "";
  int32_t age = 0;
  int login = 1;
};
constexpr Before kNone{};
Before From(const char* ip, int32_t age = 0, int login = 1) { return {true, ip, age, login}; }

// What the call leaves: the record from `ip`, stamped now; no record; or
// the tree exactly as it was.
enum class After { kRecorded, kRemoved, kUnchanged };

struct Row {
  const char* what;
  const char* idle;
  Before before;
  const char* ip;
  int result;
  After after;
};

// Puts `before` (beside bob, who is never touched) into a fresh table, runs
// `call` from `row.ip` and checks the result and the tree.
void Expect(const Row& row, const std::function<int(const char*, const char*)>& call) {
  SCOPED_TRACE(row.what);
  TreeTest::SetIdle(row.idle);
  std::string before;
  int result = 0;
  int32_t now = 0;
  TreeTest::AtFixedSecond(
      [&](int32_t t) {
        now = t;
        wto_delAllTime();
        TreeTest::Set("/wto/count", row.before.present ? "2" : "1");
        TreeTest::PutItem(1, "bob", "192.0.2.99", t - 7);
        if (row.before.present) TreeTest::PutItem(2, "alice", row.before.ip, t - row.before.age, row.before.login);
        before = TreeTest::Dump();
      },
      [&] { result = call("alice", row.ip); });
  EXPECT_EQ(result, row.result);
  switch (row.after) {
    case After::kUnchanged:
      EXPECT_EQ(TreeTest::Dump(), before);
      break;
    case After::kRecorded:
      EXPECT_EQ(TreeTest::StoredNames(), (std::vector<std::string>{"bob", "alice"}));
      EXPECT_EQ(TreeTest::Get("/wto/item:2/wto_ip"), row.ip);
      EXPECT_EQ(TreeTest::Stamp(2), now);
      EXPECT_EQ(TreeTest::Get("/wto/item:2/wto_login"), "1");
      break;
    case After::kRemoved:
      EXPECT_EQ(TreeTest::StoredNames(), std::vector<std::string>{"bob"});
      break;
  }
  EXPECT_EQ(TreeTest::Stamp(1), now - 7) << "bob's record was touched";
}

TEST_F(SessionTest, RecordingUnlessActiveElsewhere) {
  const Row rows[] = {
      {"no record: recorded", "5", kNone, "192.0.2.20", 0, After::kRecorded},
      {"active from this address: refreshed", "5", From("192.0.2.20", 30), "192.0.2.20", 0, After::kRecorded},
      {"active from another address: refused", "5", From("192.0.2.10", 30), "192.0.2.20", -EBUSY,
       After::kUnchanged},
      {"idle exactly the limit is still active", "5", From("192.0.2.10", 300), "192.0.2.20", -EBUSY,
       After::kUnchanged},
      {"timed out from another address: recorded over", "5", From("192.0.2.10", 301), "192.0.2.20", 0,
       After::kRecorded},
      {"logged out (flag 0) from another address: recorded over", "5", From("192.0.2.10", 0, 0), "192.0.2.20", 0,
       After::kRecorded},
      {"flag 2 is not logged in either", "5", From("192.0.2.10", 0, 2), "192.0.2.20", 0, After::kRecorded},
      {"the same address in another form is another address", "5", From("2001:db8::10", 0),
       "2001:DB8:0::10", -EBUSY, After::kUnchanged},
      {"idle setting 0: nothing times out", "0", From("192.0.2.10", 100000), "192.0.2.20", -EBUSY,
       After::kUnchanged},
      {"idle setting 0, no record: recorded", "0", kNone, "192.0.2.20", 0, After::kRecorded},
      {"no idle setting, another address: cannot tell", "-1", From("192.0.2.10", 0), "192.0.2.20", -ENODATA,
       After::kUnchanged},
      {"no idle setting, no record: recorded", "-1", kNone, "192.0.2.20", 0, After::kRecorded},
      {"no idle setting, this address: recorded", "-1", From("192.0.2.20", 0), "192.0.2.20", 0,
       After::kRecorded},
      {"no idle setting, logged out elsewhere: recorded", "-1", From("192.0.2.10", 0, 0), "192.0.2.20", 0,
       After::kRecorded},
      {"a negative idle setting times every record out", "-2", From("192.0.2.10", 0), "192.0.2.20", 0,
       After::kRecorded},
      {"a malformed address is refused", "5", kNone, "192.0.2", -EINVAL, After::kUnchanged},
  };
  for (const Row& row : rows) Expect(row, wto_setTimeUnlessActiveElsewhere);
}

TEST_F(SessionTest, RemovingOnlyWhileFromThisAddress) {
  const Row rows[] = {
      {"from this address: removed", "5", From("192.0.2.10", 30), "192.0.2.10", 0, After::kRemoved},
      {"timed out, from this address: removed", "5", From("192.0.2.10", 1000), "192.0.2.10", 0, After::kRemoved},
      {"logged out by flag, from this address: removed", "5", From("192.0.2.10", 0, 0), "192.0.2.10", 0,
       After::kRemoved},
      {"from another address: left to its login", "5", From("::1", 30), "192.0.2.10", -EBUSY, After::kUnchanged},
      {"from another address, timed out: still not ours", "5", From("::1", 1000), "192.0.2.10", -EBUSY,
       After::kUnchanged},
      {"no record", "5", kNone, "192.0.2.10", -ENOENT, After::kUnchanged},
      {"no idle setting plays no part", "-1", From("192.0.2.10", 30), "192.0.2.10", 0, After::kRemoved},
      {"a malformed address is refused", "5", From("192.0.2.10", 30), "192.0.2.10:22", -EINVAL,
       After::kUnchanged},
  };
  for (const Row& row : rows) Expect(row, wto_delTimeIfFrom);
}

TEST_F(SessionTest, ArgumentsEitherCallRefuses) {
  wto_setTime("alice", "192.0.2.10");
  const std::string before = Dump();
  for (const auto& call : {wto_setTimeUnlessActiveElsewhere, wto_delTimeIfFrom}) {
    EXPECT_EQ(call(nullptr, "192.0.2.10"), -EINVAL);
    EXPECT_EQ(call("", "192.0.2.10"), -EINVAL);
    EXPECT_EQ(call("alice", nullptr), -EINVAL);
    EXPECT_EQ(call("alice", ""), -EINVAL);
  }
  EXPECT_EQ(wto_setTimeUnlessActiveElsewhere(std::string(128, 'a').c_str(), "192.0.2.10"), -EINVAL);
  EXPECT_EQ(wto_setTimeUnlessActiveElsewhere("al\x1b" "ce", "192.0.2.10"), -EINVAL);
  EXPECT_EQ(Dump(), before);
}

}  // namespace
}  // namespace wto::test
