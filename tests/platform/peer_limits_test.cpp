// The daemon's connection caps: which connection is kept, for whom.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "daemon/peer_limits.hpp"
#include "test_helpers.hpp"

namespace wto::test::platform {

using namespace ::cfgtree;  // the daemon's internals under test

namespace {

TEST(PeerCaps, DerivedFromTheTotal) {
  const struct {
    std::size_t total, per_process, other_user, fresh;
  } cases[] = {
      {1024, 64, 128, 64},  // the daemon's usual total
      {256, 64, 32, 16},
      {64, 16, 8, 4},
      {20, 5, 2, 2},  // a daemon under a descriptor limit of 40
      {6, 2, 0, 2},
      {3, 2, 0, 1},
      {1, 1, 0, 0},
  };
  for (const auto& c : cases) {
    const Caps caps = Caps::ForTotal(c.total);
    EXPECT_EQ(caps.total, c.total);
    EXPECT_EQ(caps.per_process, c.per_process) << c.total;
    EXPECT_EQ(caps.other_user_reserve, c.other_user) << c.total;
    EXPECT_EQ(caps.fresh_reserve, c.fresh) << c.total;
  }
}

// Fills the limits with connections of `peer` until one is refused;
// returns how many were kept.
int Fill(PeerLimits& limits, const Peer& peer, int at_most = 100000) {
  int kept = 0;
  while (kept < at_most && limits.Admits(peer)) {
    limits.Add(peer);
    ++kept;
  }
  return kept;
}

struct Flood {
  const char* what;
  int processes;       // of user 1000, each filling as far as it may
  int kept_by_user;    // what user 1000 holds then
  bool root_fresh;     // a fresh root process is still admitted
  bool user_fresh;     // a fresh process of user 1000 is still admitted
};

class PeerFlood : public ::testing::TestWithParam<Flood> {};

TEST_P(PeerFlood, LeavesRoomForRootAndFreshProcesses) {
  const Flood& f = GetParam();
  PeerLimits limits(Caps::ForTotal(1024));
  int kept = 0;
  for (int p = 0; p < f.processes; ++p) kept += Fill(limits, Peer{1000 + p, 1000});
  EXPECT_EQ(kept, f.kept_by_user);
  EXPECT_EQ(limits.Admits(Peer{1, 0}), f.root_fresh);
  EXPECT_EQ(limits.Admits(Peer{99999, 1000}), f.user_fresh);
}

INSTANTIATE_TEST_SUITE_P(
    Floods, PeerFlood,
    ::testing::Values(
        // One process: its own cap.
        Flood{"one process", 1, 64, true, true},
        // 13 processes of 64 = 832, where the fresh reserve starts.
        Flood{"thirteen processes", 13, 832, true, true},
        // Later processes get their first connection only, from the last 64.
        Flood{"forty processes", 40, 832 + 27, true, true},
        Flood{"a hundred processes", 100, 896, true, false}),
    wto::sandbox::TestName<Flood>);

// Under a small total too, one process filling its share leaves room for
// a fresh process of its user and for root.
TEST(PeerLimits, ASmallTotalLeavesRoomForOtherProcesses) {
  for (const std::size_t total : {4, 8, 20, 40}) {
    PeerLimits limits(Caps::ForTotal(total));
    const int kept = Fill(limits, Peer{100, 1000});
    EXPECT_LE(static_cast<std::size_t>(kept), std::max<std::size_t>(total / 4, 2)) << total;
    EXPECT_TRUE(limits.Admits(Peer{101, 1000})) << total;
    limits.Add(Peer{101, 1000});
    EXPECT_TRUE(limits.Admits(Peer{1, 0})) << total;
  }
}

TEST(PeerLimits, TheTotalHoldsAcrossUsersAndFreedSlotsComeBack) {
  PeerLimits limits(Caps::ForTotal(1024));
  int kept = 0;
  for (int p = 0; p < 100; ++p) kept += Fill(limits, Peer{p, static_cast<uid_t>(p % 2 == 0 ? 0 : 1000)});
  EXPECT_EQ(kept, 1024) << "fresh processes fill the total at last";
  EXPECT_EQ(limits.Count(), 1024u);
  EXPECT_FALSE(limits.Admits(Peer{500, 0})) << "past the total";
  for (int i = 0; i < 64; ++i) limits.Remove(Peer{0, 0});
  EXPECT_EQ(limits.Count(), 960u);
  EXPECT_TRUE(limits.Admits(Peer{0, 0})) << "process 0 holds none now";
  ASSERT_TRUE(limits.Admits(Peer{700, 1000})) << "a freed slot takes a fresh process";
  limits.Add(Peer{700, 1000});
  EXPECT_FALSE(limits.Admits(Peer{700, 1000})) << "a process holding some is kept out of the last 64";
  EXPECT_TRUE(limits.Admits(Peer{701, 1000}));
}

}  // namespace
}  // namespace wto::test::platform
