// The daemon under hostile files, peers and hands on its socket path: each
// case states the bound the daemon must keep while it lasts: a reply to a
// fresh client within a second, the result of the request, and its memory
// as /proc shows it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cfgtreec.h"
#include "raw_client.hpp"
#include "sandbox.hpp"
#include "wto.h"

namespace cfgtree::testing {
namespace {

namespace sandbox = wto::sandbox;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

#if defined(__SANITIZE_ADDRESS__)
// Tested in plain ifs, so the memory checks are compiled in both builds and merely skipped at run
// time here.
constexpr bool kSanitized = true;  // redzones and quarantine: memory figures say nothing
#else
constexpr bool kSanitized = false;
#endif

const std::string kSock = "/run/hostile.sock";
constexpr auto kFreshBound = milliseconds(1000);

// gtest takes only letters, digits and underscores in a parameter's name, and wants each name once
// in a suite. "2.8 M elements" becomes "2_8_M_elements", so two texts that differ only in
// punctuation would collide.
template <typename T>
std::string TestName(const ::testing::TestParamInfo<T>& info) {
  std::string name = info.param.what;
  // The cast matters: isalnum is undefined for a negative char.
  for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

// A fresh client's GET of /kept, timed.
struct Probe {
  // True when a whole reply came and its status was 0.
  bool ok = false;
  std::string value;
  milliseconds took{};
};

// The payload is handed over whatever the status, so a caller that compares value alone relies on
// the text. The clock is read again after Ask has returned, so took covers the whole exchange.
Probe FreshGet(const std::string& socket = kSock) {
  const auto start = Clock::now();
  const RawReply reply = Ask(socket, wire::Op::kGet, "/kept");
  return {reply.ok && reply.status == 0, reply.payload,
          std::chrono::duration_cast<milliseconds>(Clock::now() - start)};
}

// Works only where /kept was set to "yes" beforehand, as the fixtures and tests here do. The
// checks are EXPECTs, so a failure lets the caller carry on and clean up.
void ExpectFreshClientServed(const std::string& socket = kSock) {
  const Probe probe = FreshGet(socket);
  EXPECT_TRUE(probe.ok) << "a fresh client is not served";
  EXPECT_EQ(probe.value, "yes") << "the tree was not kept";
  EXPECT_LT(probe.took, kFreshBound);
}

// A timeout of 0 asks without waiting. A hang-up counts as readable too, so true means that a read
// would not block, not that bytes have come.
bool Readable(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, timeout_ms) == 1;
}

// Waits until the daemon's connection count stays put for a while.
long SettledConnections(const std::string& socket = kSock) {
  // No connection count is negative, so the first sample cannot pass for a repeat.
  long last = -2;
  // Three repeats in a row end the wait: samples 5, 9, 9, 9, 9 take same through 0, 0, 1, 2, 3 and
  // give 8. After 400 rounds, some 20 seconds, the last sample is returned even if it still moves.
  for (int same = 0, i = 0; same < 3 && i < 400; ++i) {
    std::this_thread::sleep_for(milliseconds(50));
    const long now = Stat(socket, "connections");
    same = now == last ? same + 1 : 0;
    last = now;
  }
  return last - 1;  // less the asking connection itself
}

// Gives each test a daemon of its own whose tree holds /kept = "yes", the value
// ExpectFreshClientServed looks for. A fatal failure in SetUp keeps the test body from running.
class Hostile : public ::testing::Test {
 protected:
  void SetUp() override {
    sandbox::Reset();
    pid_ = sandbox::StartDaemon("cfg", kSock);
    ASSERT_EQ(Ask(kSock, wire::Op::kSet, "/kept", "yes").status, 0);
  }
  pid_t pid_ = -1;
};

// ---- files given to reload -------------------------------------------

std::string WriteFile(const std::string& path, const std::string& content) {
  // The temporary stream is closed at the end of this statement, so the content is in the file
  // before the path is handed on.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  return path;
}

// A tree of `groups` x `leaves` empty elements, optionally cut short.
std::string WideTree(int groups, int leaves, bool broken) {
  // The size follows from the loops: 2800 groups of 1000 leaves make 2,802,801 elements with the
  // groups and the root, yet only about 19 MB of text, far below 64 MiB.
  std::string xml = "<?xml version=\"1.0\"?>\n<cfg>\n";
  for (int g = 0; g < groups; ++g) {
    xml += "<g" + std::to_string(g) + ">";
    for (int l = 0; l < leaves; ++l) xml += "<a" + std::to_string(l) + "/>";
    xml += "</g" + std::to_string(g) + ">\n";
  }
  // Without the closing root tag the fault shows only at the end of the input, once the elements
  // before it have been read.
  if (!broken) xml += "</cfg>\n";
  return xml;
}

struct HostileFile {
  const char* what;
  std::function<std::string()> make;  // returns the path to reload
  int status;                         // the reload's result
  long rss_growth_kib;                // bound on the daemon's VmRSS growth after the reload, -1: none
  bool slow;                          // long enough that a fresh client is served while it runs
};

// Takes WithParamInterface rather than TestWithParam, since Hostile already brings the
// ::testing::Test base and a second one would clash.
class HostileReload : public Hostile, public ::testing::WithParamInterface<HostileFile> {};

TEST_P(HostileReload, KeepsItsBoundAndServesOthersMeanwhile) {
  const HostileFile& f = GetParam();
  const std::string path = f.make();
  // Read after the file is made and before the request goes out, so that the growth below is the
  // reload's alone.
  const long rss_before = sandbox::ResidentKiB(pid_);
  UniqueFd reloader = RawConnect(kSock);
  ASSERT_TRUE(reloader);
  std::string frame;
  wire::AppendRequest(frame, wire::Op::kReload, path);
  ASSERT_TRUE(SendBytes(reloader.Get(), frame));
  // The reload's reply is deliberately left unread until now: this client asks while the reload
  // may still be running.
  ExpectFreshClientServed();
  if (f.slow) {
    // No reply waiting at this moment proves that the reload outlasted the fresh client. Quick
    // cases may have answered already, so they are not held to it.
    EXPECT_FALSE(Readable(reloader.Get(), 0)) << "the reload ended before the fresh client was served";
  }
  const RawReply reply = ReadReply(reloader.Get());
  ASSERT_TRUE(reply.ok);
  EXPECT_EQ(reply.status, f.status);
  if (f.status != 0) ExpectFreshClientServed();  // the tree stays as it was
  if (f.rss_growth_kib >= 0 && !kSanitized) {
    // Memory the failed reload took goes back (the worker trims it just
    // after it answers).
    long growth = 0;
    // Polls for up to about two seconds and stops at the first reading within the bound. Growth
    // may be negative, which passes.
    for (int i = 0; i < 100; ++i) {
      growth = sandbox::ResidentKiB(pid_) - rss_before;
      if (growth <= f.rss_growth_kib) break;
      std::this_thread::sleep_for(milliseconds(20));
    }
    EXPECT_LE(growth, f.rss_growth_kib) << "KiB kept after the reload";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, HostileReload,
    ::testing::Values(
        HostileFile{"a FIFO nobody writes to",
                    [] {
                      ::mkfifo("/run/hostile.fifo", 0600);
                      // Nothing here opens the writing end, so a plain blocking open for reading
                      // would never return.
                      return std::string("/run/hostile.fifo");
                    },
                    -EINVAL, 1024, false},
        HostileFile{"dev zero", [] { return std::string("/dev/zero"); }, -EINVAL, 1024, false},
        HostileFile{"a directory", [] { return std::string("/run"); }, -EISDIR, 1024, false},
        HostileFile{"a symbolic link to a good file",
                    [] {
                      // Holds "no" on purpose: had the reload followed the link, the fresh
                      // client's check for "yes" would show it.
                      WriteFile("/run/good.xml", "<cfg><kept>no</kept></cfg>");
                      std::filesystem::create_symlink("/run/good.xml", "/run/link.xml");
                      return std::string("/run/link.xml");
                    },
                    -ELOOP, 1024, false},
        HostileFile{"a sparse file past 64 MiB",
                    [] {
                      const int fd = ::open("/run/huge.xml", O_WRONLY | O_CREAT | O_TRUNC, 0600);
                      // 67,108,865 bytes, one past 64 MiB. ftruncate sets the length without
                      // writing data, so the file takes up next to no space.
                      EXPECT_EQ(::ftruncate(fd, (std::int64_t{64} << 20) + 1), 0);
                      ::close(fd);
                      return std::string("/run/huge.xml");
                    },
                    -EFBIG, 1024, false},
        HostileFile{"2.8 M elements within 64 MiB",
                    [] { return WriteFile("/run/many.xml", WideTree(2800, 1000, false)); }, -EFBIG, 4096, false},
        HostileFile{"half a million elements that fail to parse at the end",
                    [] { return WriteFile("/run/broken.xml", WideTree(500, 1000, true)); }, -EIO, 8192, false},
        HostileFile{"half a million elements, as big as reload takes",
                    [] {
                      std::string xml = WideTree(500, 1000, false);
                      // With /kept in the new tree as well, a fresh client reads "yes" whether it
                      // is served before or after the trees change over.
                      xml.insert(xml.rfind("</cfg>"), "<kept>yes</kept>\n");
                      return WriteFile("/run/wide.xml", xml);
                    },
                    0, -1, true}),
    TestName<HostileFile>);

TEST_F(Hostile, SetsPastTheSizeLimitAreRefusedAndTheDumpReloads) {
  const long rss_before = sandbox::ResidentKiB(pid_);
  UniqueFd fd = RawConnect(kSock);
  // 64 KiB a value, so the loop's limit of 2000 stands for 125 MiB, well past the point where a
  // refusal must come.
  const std::string value(65536, 'v');
  int stored = 0;
  int status = 0;
  // The break skips the increment, so stored counts the accepted sets and leaves out the refused
  // one.
  for (; stored < 2000; ++stored) {
    std::string frame;
    wire::AppendRequest(frame, wire::Op::kSet, "/fill/" + std::to_string(stored), value);
    ASSERT_TRUE(SendBytes(fd.Get(), frame));
    status = ReadReply(fd.Get()).status;
    if (status != 0) break;
  }
  // Had no set been refused, status would still be 0 and fail here.
  EXPECT_EQ(status, -ENOSPC);
  // Guards against a limit that bites too soon: 500 values are already about 31 MiB.
  EXPECT_GT(stored, 500);
  EXPECT_EQ(Ask(kSock, wire::Op::kSet, "/kept", "yes").status, 0) << "a set that grows nothing still works";
  ASSERT_EQ(Ask(kSock, wire::Op::kDump, "/run/full.xml").status, 0);
  // The same 64 MiB that reload accepts at most; a larger dump could not be read back.
  EXPECT_LE(std::filesystem::file_size("/run/full.xml"), std::uintmax_t{64} << 20);
  ASSERT_EQ(Ask(kSock, wire::Op::kReload, "/run/full.xml").status, 0) << "the daemon's own dump reloads";
  // One node for each stored value, plus /fill and /kept: 900 values give 902.
  EXPECT_EQ(Stat(kSock, "nodes"), stored + 2);
  ASSERT_EQ(Ask(kSock, wire::Op::kDel, "/fill").status, 0);
  ExpectFreshClientServed();
  if (!kSanitized) {
    long growth = 0;
    for (int i = 0; i < 100; ++i) {
      // The baseline dates from before the first set, so the values, the dump and the reload must
      // all have been given back, but for 8 MiB.
      growth = sandbox::ResidentKiB(pid_) - rss_before;
      if (growth <= 8192) break;
      std::this_thread::sleep_for(milliseconds(20));
    }
    EXPECT_LE(growth, 8192) << "KiB kept after deleting 50 MB of values";
  }
}

struct DumpName {
  const char* what;
  std::size_t length;  // of the file name in /run
  int status;
};

class HostileDumpName : public Hostile, public ::testing::WithParamInterface<DumpName> {};

TEST_P(HostileDumpName, WorksUpToTheLongestFileName) {
  const DumpName& d = GetParam();
  // The length counts the name alone, without "/run/". Linux allows 255 bytes in one name, so 256
  // must fail.
  const std::string path = "/run/" + std::string(d.length, 'd');
  EXPECT_EQ(Ask(kSock, wire::Op::kDump, path).status, d.status);
  if (d.status == 0) {
    // Reading the dump back shows that it was written whole under this name; the check after it
    // then sees /kept from the reloaded tree.
    EXPECT_EQ(Ask(kSock, wire::Op::kReload, path).status, 0);
  }
  ExpectFreshClientServed();
  std::size_t left = 0;
  // Counts names that start with a dot. The iterator leaves out "." and "..", so a clean folder
  // gives 0.
  for (const auto& entry : std::filesystem::directory_iterator("/run")) left += entry.path().filename().string()[0] == '.';
  EXPECT_EQ(left, 0u) << "a temporary file was left behind";
}

INSTANTIATE_TEST_SUITE_P(Names, HostileDumpName,
                         ::testing::Values(DumpName{"249 bytes", 249, 0}, DumpName{"255 bytes", 255, 0},
                                           DumpName{"256 bytes", 256, -ENAMETOOLONG}),
                         TestName<DumpName>);

// ---- peers --------------------------------------------------------------

constexpr uid_t kNobody = 65534;
const std::string kNobodyDir = "/run/nobody";
const std::string kNobodySock = kNobodyDir + "/hostile.sock";

// The group goes first, because a process that has given up root may no longer change it. Real,
// effective and saved ids are all set, so there is no way back. Call it in a forked child only: a
// failure ends the process.
void BecomeNobody() {
  if (::setresgid(kNobody, kNobody, kNobody) != 0 || ::setresuid(kNobody, kNobody, kNobody) != 0) std::_Exit(10);
}

// A daemon of user nobody, so that root is the other user it serves.
pid_t StartNobodyDaemon() {
  std::filesystem::create_directories(kNobodyDir);
  // The daemon runs without root, so it needs a folder that nobody owns to create its socket in.
  if (::chown(kNobodyDir.c_str(), kNobody, kNobody) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    BecomeNobody();
    // Input and output go to /dev/null, while stderr stays open and still carries the daemon's
    // messages.
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::execlp("cfgtree", "cfgtree", "-n", "cfg", "-s", kNobodySock.c_str(), static_cast<char*>(nullptr));
    // Reached only when exec failed. The parent does not notice at once: its polling runs out and
    // it returns -1.
    std::_Exit(127);
  }
  for (int i = 0; i < 5000; ++i) {
    if (Ask(kNobodySock, wire::Op::kGet, "/").ok) return pid;
    std::this_thread::sleep_for(milliseconds(1));
  }
  return -1;
}

// Child processes that each open connections, ask what they ask, tell the
// parent and hold on until their pipe closes.
class Flood {
 public:
  // Two pipes steer the children: each writes a byte to ready once its connections are made, then
  // blocks on hold. The constructor returns after collecting those bytes, so the flood is standing
  // by then.
  Flood(const std::string& socket, int processes, int per_process, const std::string& requests, bool as_nobody) {
    int ready[2];
    int hold[2];
    if (::pipe(ready) != 0 || ::pipe(hold) != 0) return;
    for (int p = 0; p < processes; ++p) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::close(ready[0]);
        ::close(hold[1]);
        // Comes before the connections, so that they belong to nobody.
        if (as_nobody) BecomeNobody();
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        // A soft limit is often 1024, too low for the case with 1100 connections in one process.
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        // Keeps the descriptors open while the child waits. The replies to the requests are never
        // read, so they pile up on the daemon's side.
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
    // The children closed their copies of this end, so dropping it gives them end of file. A
    // process forked while the Flood lives inherits a copy and must be gone before the destructor
    // runs.
    hold_ = UniqueFd(hold[1]);
    for (int p = 0; p < processes; ++p) {
      char byte;
      if (::read(ready[0], &byte, 1) != 1) break;
    }
    ::close(ready[0]);
  }

  ~Flood() {
    // Must come before the waits: the children sit in read until this end closes.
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
};

// Not built on Hostile, because the cases choose the daemon's user and descriptor limit before it
// starts.
class HostilePeer : public ::testing::TestWithParam<HostilePeers> {};

TEST_P(HostilePeer, CapsHoldAndFreshClientsAreServed) {
  const HostilePeers& c = GetParam();
  sandbox::Reset();
  pid_t daemon = -1;
  if (c.nobody_daemon) {
    daemon = StartNobodyDaemon();
  } else {
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit start = saved;
    // The daemon inherits the limit from this process, which therefore lowers its own and restores
    // it right after the start. Only the soft limit moves, so it may be raised again.
    if (c.start_limit != 0) start.rlim_cur = c.start_limit;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &start), 0);
    daemon = sandbox::StartDaemon("cfg", kSock);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  }
  ASSERT_GT(daemon, 0);
  const std::string socket = c.nobody_daemon ? kNobodySock : kSock;
  ASSERT_EQ(Ask(socket, wire::Op::kSet, "/kept", "yes").status, 0);
  // Eight GETs of this value ask for 512 KiB on one connection, twice the reply queue stated
  // below.
  ASSERT_EQ(Ask(socket, wire::Op::kSet, "/big", std::string(65536, 'b')).status, 0);
  // Lets the connections of the two sets go away, so they do not blur the baseline.
  SettledConnections(socket);
  const long rss_before = sandbox::ResidentKiB(daemon);

  std::string requests;
  for (int i = 0; i < c.gets; ++i) wire::AppendRequest(requests, wire::Op::kGet, "/big");
  const Flood flood(socket, c.processes, c.per_process, requests, c.nobody_daemon);
  // Of 1100 connections from one process 64 must remain, of 4000 from forty between 800 and 896,
  // and of 4 x 50 all 200.
  const long kept = SettledConnections(socket);
  EXPECT_GE(kept, c.min_kept);
  EXPECT_LE(kept, c.max_kept);

  ExpectFreshClientServed(socket);  // root, the other user when the daemon is nobody's
  // Asks as the user who floods, which the check above does not do when the daemon is nobody's. A
  // failed EXPECT in a child would not reach the parent, so the exit status carries the result.
  const pid_t fresh = ::fork();
  ASSERT_GE(fresh, 0);
  if (fresh == 0) {
    if (c.nobody_daemon) BecomeNobody();
    const Probe probe = FreshGet(socket);
    std::_Exit(probe.ok && probe.value == "yes" && probe.took < kFreshBound ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(fresh, &status, 0), fresh);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a fresh process of the flooding user is not served";

  if (!kSanitized) {
    const long growth = sandbox::ResidentKiB(daemon) - rss_before;
    // The bound grows with the connections kept: 64 x 8 allows 512 KiB, 896 x 328 about 287 MiB.
    // The 1 keeps it above zero when none is left.
    EXPECT_LE(growth, std::max(kept, 1L) * c.kib_per_kept) << "KiB for " << kept << " connections";
  }
  // Signal 0 delivers nothing and just asks whether the pid exists.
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
        HostilePeers{"200 connections to a daemon started under a descriptor limit of 40", false, 40, 4, 50, 0,
                     200, 200, 8}),
    TestName<HostilePeers>);

// ---- the socket path ----------------------------------------------------

struct PathChange {
  const char* what;
  std::function<void()> change;
  bool other_daemon;  // another daemon takes the path over: this one leaves
};

class HostileSocketPath : public Hostile, public ::testing::WithParamInterface<PathChange> {};

TEST_P(HostileSocketPath, PutBackWithTheTreeOrLeftToAnotherDaemon) {
  const PathChange& p = GetParam();
  // A library client with its connection cached from before.
  char buf[8] = {};
  ASSERT_EQ(cfgtreec_get_wb(kSock.c_str(), 0, "/kept", buf, sizeof buf), 0);
  pid_t other = -1;
  if (p.other_daemon) {
    // Held still, so that the other daemon surely comes first.
    ASSERT_EQ(::kill(pid_, SIGSTOP), 0);
    p.change();
    other = sandbox::StartDaemon("cfg", kSock);
    // The second daemon has a tree of its own, so /kept must be set again for the checks below.
    ASSERT_EQ(Ask(kSock, wire::Op::kSet, "/kept", "yes").status, 0);
    ASSERT_EQ(::kill(pid_, SIGCONT), 0);
  } else {
    p.change();
  }
  // Within two seconds: the daemon looks twice a second.
  bool done = false;
  const auto deadline = Clock::now() + milliseconds(2000);
  while (!done && Clock::now() < deadline) {
    // waitpid works here because the daemon is this process's child; it gives 0 while the daemon
    // runs and its pid once it has left. In the other cases "yes" shows two things at once: the
    // socket answers and the tree survived.
    done = p.other_daemon ? ::waitpid(pid_, nullptr, WNOHANG) == pid_ : FreshGet().value == "yes";
    if (!done) std::this_thread::sleep_for(milliseconds(10));
  }
  EXPECT_TRUE(done) << (p.other_daemon ? "the displaced daemon did not leave" : "the socket was not put back");
  // Tells the same daemon from a successor: a restarted one would have another pid.
  EXPECT_EQ(sandbox::DaemonPid(kSock), p.other_daemon ? other : pid_);
  struct stat st {};
  ASSERT_EQ(::lstat(kSock.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  ExpectFreshClientServed(kSock);
  // The library reaches the daemon that serves the path.
  std::memset(buf, 0, sizeof buf);
  EXPECT_EQ(cfgtreec_get_wb(kSock.c_str(), 0, "/kept", buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "yes");
  EXPECT_EQ(cfgtreec_set(kSock.c_str(), 0, "/after", "1"), 0);
  EXPECT_EQ(FreshGet().value, "yes");
}

// bind leaves a socket file that close does not remove. Nobody listens on it, so a connect is
// refused although lstat shows a socket. The path must be free first, or bind fails.
void BindDeadSocket(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, HostileSocketPath,
    ::testing::Values(
        PathChange{"removed", [] { std::filesystem::remove(kSock); }, false},
        PathChange{"replaced by a file",
                   [] {
                     std::filesystem::remove(kSock);
                     WriteFile(kSock, "not a socket");
                   },
                   false},
        PathChange{"replaced by a directory",
                   [] {
                     std::filesystem::remove(kSock);
                     // Harder to clear than a file: unlink does not remove a directory, and a
                     // socket cannot be renamed over one.
                     std::filesystem::create_directory(kSock);
                   },
                   false},
        PathChange{"replaced by another socket",
                   [] {
                     std::filesystem::remove(kSock);
                     BindDeadSocket(kSock);
                   },
                   false},
        PathChange{"removed with its pid file",
                   [] {
                     std::filesystem::remove(kSock);
                     std::filesystem::remove(kSock + ".pid");
                   },
                   false},
        PathChange{"taken over by another daemon",
                   [] {
                     // The same change as in the case before; what differs is the flag, which
                     // makes the test start a second daemon.
                     std::filesystem::remove(kSock);
                     std::filesystem::remove(kSock + ".pid");
                   },
                   true}),
    TestName<PathChange>);

// A library process that comes after the socket was removed finds the
// daemon it put back, with the login table, and starts no other.
TEST(HostileSocketPathLibrary, ALaterCallerFindsTheTableOfTheSameDaemon) {
  // No daemon is started by hand: the library call below has to bring one up, as the pid check
  // confirms.
  sandbox::Reset();
  const std::string socket = "/var/run/cfgtree_sock_wto";
  wto_setTime("alice", "10.0.0.1");
  const pid_t daemon = sandbox::DaemonPid(socket);
  ASSERT_GT(daemon, 0);
  ASSERT_TRUE(std::filesystem::remove(socket));
  const pid_t later = ::fork();
  ASSERT_GE(later, 0);
  // The result travels in the exit status; a negative time counts as a lost entry.
  if (later == 0) std::_Exit(wto_getTime("alice", "10.0.0.1") >= 0 ? 0 : 1);
  int status = -1;
  ASSERT_EQ(::waitpid(later, &status, 0), later);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the later caller lost the table";
  EXPECT_EQ(sandbox::DaemonPid(socket), daemon);
  // Gives surplus processes about a second to leave. The count must then be exactly 1, so a daemon
  // that died fails as well.
  for (int i = 0; i < 100 && sandbox::CountProcesses("cfgtree") > 1; ++i) std::this_thread::sleep_for(milliseconds(10));
  EXPECT_EQ(sandbox::CountProcesses("cfgtree"), 1);
}

}  // namespace
}  // namespace cfgtree::testing
