// The daemon under hostile peers: idle and greedy floods of connections, a
// daemon started under a low descriptor limit.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "hostile_support.hpp"

namespace wto::test::platform {

using namespace ::cfgtree;  // the daemon's internals under test

namespace {

constexpr uid_t kNobody = 65534;
const std::string kNobodyDir = "/run/nobody";
const std::string kNobodySock = kNobodyDir + "/hostile.sock";

void BecomeNobody() {
  if (::setresgid(kNobody, kNobody, kNobody) != 0 || ::setresuid(kNobody, kNobody, kNobody) != 0) std::_Exit(10);
}

// A daemon of user nobody, so that root is the other user it serves.
pid_t StartNobodyDaemon() {
  std::filesystem::create_directories(kNobodyDir);
  if (::chown(kNobodyDir.c_str(), kNobody, kNobody) != 0) return -1;
  return sandbox::StartDaemon("cfg", kNobodySock, BecomeNobody);
}

// The soft limit on open files of a process.
long OpenFileLimit(pid_t pid) { return ProcNumber(pid, "limits", "Max open files"); }

// Child processes that each open connections, ask what they ask, tell the
// parent and hold on until their pipe closes.
class Flood {
 public:
  Flood(const std::string& socket, int processes, int per_process, const std::string& requests, bool as_nobody) {
    int ready[2];
    int hold[2];
    if (::pipe(ready) != 0 || ::pipe(hold) != 0) return;
    for (int p = 0; p < processes; ++p) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::close(ready[0]);
        ::close(hold[1]);
        if (as_nobody) BecomeNobody();
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        std::vector<UniqueFd> held;
        for (int i = 0; i < per_process; ++i) {
          held.push_back(RawConnect(socket));
          if (held.back() && !requests.empty()) SendBytes(held.back().Get(), requests);
        }
        char byte = 'r';
        (void)!::write(ready[1], &byte, 1);
        (void)!::read(hold[0], &byte, 1);  // until the parent closes
        std::_Exit(0);
      }
      children_.push_back(pid);
    }
    ::close(ready[1]);
    ::close(hold[0]);
    hold_ = UniqueFd(hold[1]);
    for (int p = 0; p < processes; ++p) {
      char byte;
      if (::read(ready[0], &byte, 1) != 1) break;
    }
    ::close(ready[0]);
  }

  ~Flood() {
    hold_.Reset();
    for (const pid_t pid : children_) ::waitpid(pid, nullptr, 0);
  }

 private:
  std::vector<pid_t> children_;
  UniqueFd hold_;
};

struct HostilePeers {
  const char* what;
  bool nobody_daemon;   // the daemon runs as nobody, the flood too; root is the other user
  rlim_t start_limit;   // the soft descriptor limit the daemon starts under, 0: as it is
  int processes;
  int per_process;
  int gets;             // GETs of a 64 KiB value each connection queues and never reads
  long min_kept;        // connections the daemon keeps
  long max_kept;
  long kib_per_kept;    // bound on the daemon's VmRSS growth per kept connection
  int others = 0;       // processes of one connection each, all kept beside the flood
};

class HostilePeer : public ::testing::TestWithParam<HostilePeers> {};

TEST_P(HostilePeer, CapsHoldAndFreshClientsAreServed) {
  const HostilePeers& c = GetParam();
  sandbox::Reset();
  pid_t daemon = -1;
  if (c.nobody_daemon) {
    daemon = StartNobodyDaemon();
  } else {
    daemon = sandbox::StartDaemon("cfg", kSock, [limit = c.start_limit] {
      if (limit == 0) return;
      // The hard limit too: the daemon raises its soft limit to the hard one.
      const rlimit start{limit, limit};
      if (::setrlimit(RLIMIT_NOFILE, &start) != 0) std::_Exit(126);
    });
  }
  ASSERT_GT(daemon, 0);
  if (c.start_limit != 0) {
    ASSERT_EQ(OpenFileLimit(daemon), static_cast<long>(c.start_limit)) << "the daemon is not under the limit";
  }
  const std::string socket = c.nobody_daemon ? kNobodySock : kSock;
  ASSERT_EQ(Ask(socket, wire::Op::kSet, "/kept", "yes").status, 0);
  ASSERT_EQ(Ask(socket, wire::Op::kSet, "/big", std::string(65536, 'b')).status, 0);
  SettledConnections(socket);
  const long rss_before = sandbox::ResidentKiB(daemon);

  std::string requests;
  for (int i = 0; i < c.gets; ++i) wire::AppendRequest(requests, wire::Op::kGet, "/big");
  const Flood flood(socket, c.processes, c.per_process, requests, c.nobody_daemon);
  const long kept = SettledConnections(socket);
  EXPECT_GE(kept, c.min_kept);
  EXPECT_LE(kept, c.max_kept);
  std::optional<Flood> others;
  if (c.others > 0) {
    others.emplace(socket, c.others, 1, "", c.nobody_daemon);
    EXPECT_EQ(SettledConnections(socket) - kept, c.others) << "other processes were refused";
  }

  ExpectFreshClientServed(socket);  // root, the other user when the daemon is nobody's
  const pid_t fresh = ::fork();
  ASSERT_GE(fresh, 0);
  if (fresh == 0) {
    if (c.nobody_daemon) BecomeNobody();
    const Probe probe = FreshGet(socket);
    std::_Exit(probe.ok && probe.value == "yes" && probe.took < kFreshBound ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(fresh, &status, 0), fresh);
  EXPECT_EQ(sandbox::ExitCode(status), 0) << "a fresh process of the flooding user is not served";

  if (!kSanitized) {
    const long growth = sandbox::ResidentKiB(daemon) - rss_before;
    EXPECT_LE(growth, std::max(kept, 1L) * c.kib_per_kept) << "KiB for " << kept << " connections";
  }
  EXPECT_EQ(::kill(daemon, 0), 0);
}

// Per kept connection: an idle one its 4 KiB input buffer and bookkeeping;
// a greedy one at most its 256 KiB reply queue and one request frame.
INSTANTIATE_TEST_SUITE_P(
    Peers, HostilePeer,
    ::testing::Values(
        HostilePeers{"1100 idle connections from one process", false, 0, 1, 1100, 0, 64, 64, 8},
        HostilePeers{"4000 greedy connections from 40 processes of one user", true, 0, 40, 100, 8, 800, 896,
                     256 + 72},
        // A limit of 40 leaves the daemon 20 connections, 5 a process.
        HostilePeers{"200 connections to a daemon started under a descriptor limit of 40", false, 40, 4, 50, 0, 1, 18,
                     8},
        HostilePeers{"one process of 60 connections under a descriptor limit of 40", false, 40, 1, 60, 0, 1, 5, 8, 3}),
    TestName<HostilePeers>);

}  // namespace
}  // namespace wto::test::platform
