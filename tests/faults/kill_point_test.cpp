// Every changing operation, stopped at each of its requests in turn: the
// calling process killed there, or that one request failed (and, at a few
// requests, left unanswered past the client's timeout). Expected: the
// next operation, in another process, finds the table exactly as before or
// exactly as after (its listing and the whole dump), never a mix, never
// fewer records; a result that reports success means "after", one that
// reports failure means "before"; and no intent record is left behind.
//
// From a warm process: the same, with the operation made by a child of a
// process whose copy of the table holds every record (the child starts
// with it, so it answers from it where it can), which covers the stops
// between the change count's move and the tree's writes. Expected besides:
// the warm process's next answers are those of a full read.
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <tuple>

#include "fault_daemon.hpp"
#include "whole_table.hpp"

namespace wto::test {
namespace {

constexpr int kLive = 10;           // seconds since the last activity of a live record
constexpr int kTimedOut = 100000;   // far past the 5-minute limit

std::string User(int index) { return "user" + std::to_string(index); }
std::string Address(int index) { return "10.0." + std::to_string(index / 200) + "." + std::to_string(index % 200 + 1); }

struct Change {
  const char* name;
  int min_records;                                 // smaller tables have no record to act on
  bool (*timed_out)(int index, int target);        // which fixture records have timed out
  std::function<int(int target)> run;              // the operation; its result, 0 when it has none
  std::optional<int> success;                      // the result that reports the change made
};

bool None(int, int) { return false; }
bool Target(int index, int target) { return index == target; }
bool Odd(int index, int) { return index % 2 == 1; }

const Change kChanges[] = {
    {"SetTimeNew", 0, None, [](int) { wto_setTime("newcomer", "10.9.9.9"); return 0; }, std::nullopt},
    {"SetTimeKnown", 1, None, [](int t) { wto_setTime(User(t).c_str(), "10.9.9.9"); return 0; }, std::nullopt},
    {"ChkTimeRefresh", 1, None, [](int t) { return wto_chkTime(User(t).c_str(), Address(t).c_str()); }, WTO_ACTIVE},
    {"ChkTimeTimeOut", 1, Target, [](int t) { return wto_chkTime(User(t).c_str(), Address(t).c_str()); },
     WTO_TIMED_OUT},
    {"DelTime", 1, None, [](int t) { wto_delTime(User(t).c_str()); return 0; }, std::nullopt},
    {"DelAllTime", 0, None, [](int) { return wto_delAllTime() == 0 ? 0 : 1; }, 0},
    {"ResetTime", 0, None, [](int) { wto_resetTime(); return 0; }, std::nullopt},
    {"Purge", 0, Odd, [](int) { wto_delTimeoutNode(); return 0; }, std::nullopt},
    {"SetTimeUnlessActiveElsewhere", 1, Target,
     [](int t) { return wto_setTimeUnlessActiveElsewhere(User(t).c_str(), "10.9.9.9"); }, 0},
    {"DelTimeIfFrom", 1, None, [](int t) { return wto_delTimeIfFrom(User(t).c_str(), Address(t).c_str()); }, 0},
};

void PrintTo(const Change& change, std::ostream* out) { *out << change.name; }

struct State {
  std::string dump;
  std::string listing;
  bool operator==(const State&) const = default;
};

class KillPoint : public FaultyDaemonTest, public ::testing::WithParamInterface<std::tuple<Change, const char*>> {
 protected:
  const Change& change() const { return std::get<0>(GetParam()); }
  std::string action() const { return std::get<1>(GetParam()); }

  // Stores `records` users as the library does (count first) and keeps
  // them as the fixture; the middle one is the target.
  void Build(int records) {
    wto_delAllTime();
    records_ = records;
    target_ = (records + 1) / 2;
    const int32_t now = wto_get_uptime();
    if (records > 0) Set("/wto/count", std::to_string(records));
    for (int i = 1; i <= records; ++i)
      PutItem(i, User(i), Address(i), now - (change().timed_out(i, target_) ? kTimedOut : kLive));
    SaveFixture();
    before_dump_ = Dump();
    after_.clear();
    before_listing_.clear();
  }

  int Run() const { return change().run(target_); }

  // From a warm process: this process reads every record, so that its copy
  // holds them, and the operation's child starts with that copy.
  void WarmUp() const {
    if (!warm_) return;
    for (int i = 1; i <= records_; ++i) wto_getTime(User(i).c_str(), Address(i).c_str());
  }
  // This process's answers, each against a full read of the tree.
  void ExpectAnswersAsAFullRead() const {
    if (!warm_) return;
    std::vector<std::string> names = {"newcomer"};
    for (int i = 1; i <= records_; ++i) names.push_back(User(i));
    for (const std::string& name : names) {
      for (int attempt = 0; attempt < 10; ++attempt) {
        const int32_t now = wto_get_uptime();
        int want = -1;
        for (const whole::Record& r : whole::Load())
          if (r.name == name) want = static_cast<int32_t>(static_cast<uint32_t>(now) - static_cast<uint32_t>(r.time));
        const int got = wto_getTime(name.c_str(), "10.0.0.1");
        if (wto_get_uptime() != now) continue;
        EXPECT_EQ(got, want) << "the warm process's query of " << name;
        break;
      }
    }
  }

  // The table before and after the operation, as seen within second `now`;
  // nullopt when the clock ticked while they were taken.
  std::optional<std::pair<State, State>> Reference(int32_t now) {
    if (!after_.count(now)) {
      Restore();
      const std::string before_listing = ListingHere();
      Run();
      const State after{Dump(), ListingHere()};
      if (wto_get_uptime() != now) return std::nullopt;
      before_listing_[now] = before_listing;
      after_[now] = after;
    }
    return std::pair{State{before_dump_, before_listing_[now]}, after_[now]};
  }

  // The requests the operation makes on the fixture.
  long Requests() {
    Restore();
    WarmUp();
    const int status = RunChild([this] { return Run(); }, "count", 0);
    EXPECT_EQ(status, change().success.value_or(0)) << "the operation did not complete";
    return Seen();
  }

  // One row: request `at` of the operation goes wrong.
  void Row(int records, long at) {
    // An unanswered request holds the operation for the client's timeout,
    // so the clock always ticks meanwhile: its stamps (then anything from
    // the row's first to its last second) are compared as "now", and its
    // listing, whose elapsed times moved on, is not compared.
    const bool slow = action() == "mute";
    for (int attempt = 0; attempt < 10; ++attempt) {
      const int32_t now = wto_get_uptime();
      const auto reference = Reference(now);
      if (!reference) continue;
      Restore();
      WarmUp();
      const int status = RunChild([this] { return Run(); }, action(), at);
      const std::string listing = ListingFromAnotherProcess();
      const std::string dump = Dump();
      const int32_t end = wto_get_uptime();
      if (!slow && end != now) continue;
      const auto& [before, after] = *reference;
      const State next{StampsAsNow(dump, now, end), slow ? "" : listing};
      const State as_before{before.dump, slow ? "" : before.listing};
      const State as_after{StampsAsNow(after.dump, now, now), slow ? "" : after.listing};
      SCOPED_TRACE(std::string(change().name) + " on " + std::to_string(records) + " records, " + action() +
                   " at request " + std::to_string(at));
      EXPECT_TRUE(next == as_before || next == as_after) << "a mix: the dump\n"
                                                         << dump << "\nthe listing\n"
                                                         << listing;
      if (action() == "kill") {
        EXPECT_EQ(status, 128 + SIGKILL) << "the kill did not land";
      } else if (change().success) {
        ASSERT_GE(status, 0) << "the operation did not end";
        if (status == *change().success)
          EXPECT_EQ(next, as_after) << "success was reported, and the change was lost";
        else
          EXPECT_EQ(next, as_before) << "failure (" << status << ") was reported, and the change was made";
      } else {
        EXPECT_EQ(status, 0) << "the operation crashed or hung";
      }
      EXPECT_FALSE(IntentPending()) << "the next operation left an intent record";
      ExpectAnswersAsAFullRead();
      return;
    }
    FAIL() << "the clock ticked during every attempt";
  }

  // The dump with every stamp from `first` to `last` written as NOW. The
  // fixture's own stamps are older than any row.
  static std::string StampsAsNow(const std::string& dump, int32_t first, int32_t last) {
    static const std::regex stamp("<wto_time>(-?[0-9]+)</wto_time>");
    std::string out;
    auto rest = dump.cbegin();
    for (std::sregex_iterator it(dump.begin(), dump.end(), stamp), end; it != end; ++it) {
      const long value = std::stol((*it)[1].str());
      out.append(rest, (*it)[0].first);
      out += value >= first && value <= last ? "<wto_time>NOW</wto_time>" : (*it)[0].str();
      rest = (*it)[0].second;
    }
    out.append(rest, dump.cend());
    return out;
  }

  bool warm_ = false;
  int records_ = 0;
  int target_ = 0;
  std::string before_dump_;
  std::map<int32_t, std::string> before_listing_;
  std::map<int32_t, State> after_;
};

TEST_P(KillPoint, EveryRequestOfTheOperation) {
  for (const int records : {0, 1, 2, 50}) {
    if (records < change().min_records) continue;
    Build(records);
    const long requests = Requests();
    ASSERT_GT(requests, 0);
    if (action() == "mute") {
      // The client's 5-second timeout per row: a read, a middle request
      // (a write where the operation writes) and the last, on two records.
      if (records != std::max(2, change().min_records)) continue;
      for (const long at : std::set<long>{1, requests / 2 + 1, requests}) Row(records, at);
      continue;
    }
    for (long at = 1; at <= requests; ++at) {
      Row(records, at);
      if (HasFatalFailure()) return;
    }
  }
}

TEST_P(KillPoint, EveryRequestFromAWarmProcess) {
  // An unanswered request is the failed one's case, slower.
  if (action() == "mute") GTEST_SKIP() << "covered by fail";
  warm_ = true;
  for (const int records : {1, 2, 50}) {
    if (records < change().min_records) continue;
    Build(records);
    const long requests = Requests();
    ASSERT_GT(requests, 0);
    for (long at = 1; at <= requests; ++at) {
      Row(records, at);
      if (HasFatalFailure()) return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Stops, KillPoint,
                         ::testing::Combine(::testing::ValuesIn(kChanges), ::testing::Values("kill", "fail", "mute")),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param);
                         });

}  // namespace
}  // namespace wto::test
