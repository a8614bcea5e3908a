// The daemon: lifecycle, single instance, access control and robustness
// against misbehaving clients, spoken to through the raw protocol.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "raw_client.hpp"
#include "sandbox.hpp"
#include "test_helpers.hpp"

namespace wto::test::platform {

using namespace ::cfgtree;  // the daemon's internals under test

namespace {

namespace sandbox = wto::sandbox;
using sandbox::Ask;
using sandbox::PeerClosed;
using sandbox::RawConnect;
using sandbox::RawReply;
using sandbox::ReadReply;
using sandbox::SendBytes;
using sandbox::Stat;
const std::string kSock = "/run/cfgtree_test.sock";

// Builds one complete request as bytes. Results can be joined into a pipelined batch or cut short
// to imitate a stalled client.
std::string Frame(wire::Op op, std::string_view key, std::string_view value = {}) {
  std::string out;
  wire::AppendRequest(out, op, key, value);
  return out;
}

// Writes the least significant byte first whatever the host's byte order: 65537 becomes the bytes
// 1, 0, 1, 0.
std::string Le32(std::uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xff);
  return s;
}

// The daemon answers a fresh client.
void ExpectServing(const std::string& socket = kSock) {
  // The probe leaves a /probe node behind and adds two requests to the daemon's counters, which
  // matters to tests that read STATS or look the node up later.
  const std::string value = "alive-" + std::to_string(::getpid());
  EXPECT_EQ(Ask(socket, wire::Op::kSet, "/probe", value).status, 0);
  const RawReply got = Ask(socket, wire::Op::kGet, "/probe");
  EXPECT_TRUE(got.ok);
  EXPECT_EQ(got.payload, value);
}

// Signal 0 also succeeds for a zombie, so waitpid must confirm that the child has not exited; it
// returns 0 only while the child runs. The pid must be a child of this process, and if it has
// exited this call reaps it, so its exit status is gone afterwards.
bool Alive(pid_t pid) { return ::kill(pid, 0) == 0 && ::waitpid(pid, nullptr, WNOHANG) == 0; }

// Gives each test a reset sandbox and a fresh daemon. pid_ is what tests signal, wait for and
// inspect under /proc, so a test that restarts the daemon and goes on using pid_ has to store the
// new pid there.
class Daemon : public ::testing::Test {
 protected:
  void SetUp() override {
    sandbox::Reset();
    pid_ = sandbox::StartDaemon("cfg", kSock);
  }
  pid_t pid_ = -1;
};

// One misbehaving client and what it should see. status counts only when replied is true; when
// closed is false the test sends another request on the same connection.
struct BadInput {
  const char* what;
  std::string bytes;
  bool half_close;     // shutdown(SHUT_WR) after sending
  bool replied;        // an error reply comes back
  int status;          // ...with this status
  bool closed;         // and the daemon closes the connection
};

class DaemonBadInput : public Daemon, public ::testing::WithParamInterface<BadInput> {};

TEST_P(DaemonBadInput, AnswersOrClosesAndKeepsServingOthers) {
  const BadInput& in = GetParam();
  UniqueFd fd = RawConnect(kSock);
  ASSERT_TRUE(fd);
  ASSERT_TRUE(SendBytes(fd.Get(), in.bytes));
  if (in.half_close) ::shutdown(fd.Get(), SHUT_WR);
  // This also creates /probe, which the follow-up GET on the bad client's own connection needs in
  // order to get status 0.
  ExpectServing();  // while the bad client is still connected
  if (in.replied) {
    // The error reply is read before the check for a close, because it precedes the end of the
    // stream.
    const RawReply reply = ReadReply(fd.Get());
    ASSERT_TRUE(reply.ok);
    EXPECT_EQ(reply.status, in.status);
  }
  if (in.closed) {
    EXPECT_TRUE(PeerClosed(fd.Get()));
  } else {
    ASSERT_TRUE(SendBytes(fd.Get(), Frame(wire::Op::kGet, "/probe")));
    EXPECT_EQ(ReadReply(fd.Get()).status, 0) << "the connection stays usable";
  }
  EXPECT_TRUE(Alive(pid_));
  ExpectServing();
}

// Writes the nine leading bytes by hand so that the lengths can lie. The body length counts the op
// byte, the four key-size bytes and all that follows, so 5 is the smallest valid body. Header(6,
// 0, 1) + "a" has consistent lengths, while Header(7, 1, 100) + "ab" carries two bytes and claims
// a 100-byte key.
std::string Header(std::uint32_t body, std::uint8_t op, std::uint32_t key_size) {
  return Le32(body) + static_cast<char>(op) + Le32(key_size);
}

// Lengths or ops that break the protocol end the connection after the error reply; a well-framed
// request refused for its contents leaves it usable. "GET " read as a little-endian length is
// 542393671, hence -EMSGSIZE for the garbage text. A half-close amid a frame gets no reply, but
// one after a whole request still gets its answer before the close.
INSTANTIATE_TEST_SUITE_P(
    Frames, DaemonBadInput,
    ::testing::Values(
        BadInput{"length over the frame limit", Le32(wire::kMaxRequestBody + 1), false, true, -EMSGSIZE, true},
        BadInput{"length 4 GiB", Le32(0xffffffffu) + "xyz", false, true, -EMSGSIZE, true},
        BadInput{"garbage text", "GET / HTTP/1.0\r\n\r\n", false, true, -EMSGSIZE, true},
        BadInput{"empty body", Le32(0), false, true, -EPROTO, true},
        BadInput{"body shorter than header", Le32(3) + "abc", false, true, -EPROTO, true},
        BadInput{"unknown op", Header(5, 99, 0), false, true, -EPROTO, true},
        BadInput{"op zero", Header(6, 0, 1) + "a", false, true, -EPROTO, true},
        BadInput{"key longer than body", Header(7, 1, 100) + "ab", false, true, -EPROTO, true},
        BadInput{"truncated frame then half-close", Header(100, 1, 10) + "abc", true, false, 0, true},
        BadInput{"nothing then half-close", "", true, false, 0, true},
        BadInput{"path over limit", Frame(wire::Op::kSet, "/" + std::string(4096, 'p'), "v"), false, true,
                 -EMSGSIZE, false},
        BadInput{"value over limit", Frame(wire::Op::kSet, "/v", std::string(65537, 'v')), false, true,
                 -EMSGSIZE, false},
        BadInput{"invalid path", Frame(wire::Op::kSet, "/a\x01", "v"), false, true, -EINVAL, false},
        BadInput{"relative dump file", Frame(wire::Op::kDump, "tree.xml"), false, true, -EINVAL, false},
        BadInput{"whole request then half-close", Frame(wire::Op::kSet, "/x", "1"), true, true, 0, true}),
    wto::sandbox::TestName<BadInput>);

TEST_F(Daemon, SilentAndStalledClientsDoNotBlockOthers) {
  UniqueFd silent = RawConnect(kSock);
  UniqueFd stalled = RawConnect(kSock);
  ASSERT_TRUE(silent && stalled);
  const std::string frame = Frame(wire::Op::kSet, "/slow", "value");
  // Seven bytes cover the four of the length, the op and only two of the four key-size bytes.
  ASSERT_TRUE(SendBytes(stalled.Get(), frame.substr(0, 7)));  // mid-header
  for (int i = 0; i < 20; ++i) ExpectServing();
  // The stalled client finishes its frame byte by byte later.
  for (std::size_t i = 7; i < frame.size(); ++i) ASSERT_TRUE(SendBytes(stalled.Get(), frame.substr(i, 1)));
  // No reply can come before the last byte completes the frame, so status 0 shows that the daemon
  // kept the partial frame through all the other traffic.
  EXPECT_EQ(ReadReply(stalled.Get()).status, 0);
  EXPECT_EQ(Ask(kSock, wire::Op::kGet, "/slow").payload, "value");
}

TEST_F(Daemon, AbruptDisconnectsLeaveItServing) {
  for (int i = 0; i < 50; ++i) {
    UniqueFd fd = RawConnect(kSock);
    ASSERT_TRUE(fd);
    const std::string frame = Frame(wire::Op::kSet, "/gone/" + std::to_string(i), std::string(5000, 'g'));
    // The rounds rotate through a partial frame, complete requests with unread replies, and a
    // connection that sends nothing. Send results are ignored because only the daemon's survival
    // counts, and each descriptor closes at the end of its round.
    switch (i % 3) {
      case 0:  // half a frame, then reset
        SendBytes(fd.Get(), frame.substr(0, frame.size() / 2));
        break;
      case 1:  // requests whose replies nobody reads
        SendBytes(fd.Get(), frame + frame + Frame(wire::Op::kGet, "/gone/1"));
        break;
      default:
        break;
    }
    const linger reset{1, 0};
    ::setsockopt(fd.Get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  }
  EXPECT_TRUE(Alive(pid_));
  ExpectServing();
}

TEST_F(Daemon, PipelinedRequestsAreAnsweredInOrder) {
  UniqueFd fd = RawConnect(kSock);
  std::string batch;
  for (int i = 0; i < 500; ++i) {
    // Each path gets its own value, so a reply that is lost, doubled or swapped shows up as a
    // mismatch in the payload check.
    batch += Frame(wire::Op::kSet, "/p/" + std::to_string(i), "v" + std::to_string(i));
    batch += Frame(wire::Op::kGet, "/p/" + std::to_string(i));
  }
  batch += Frame(wire::Op::kGet, "/p/missing");
  ASSERT_TRUE(SendBytes(fd.Get(), batch));
  for (int i = 0; i < 500; ++i) {
    EXPECT_EQ(ReadReply(fd.Get()).status, 0);
    const RawReply got = ReadReply(fd.Get());
    ASSERT_TRUE(got.ok);
    EXPECT_EQ(got.payload, "v" + std::to_string(i));
  }
  // The batch ends with the one request that must fail. Finding -ENOENT here shows that exactly
  // 1000 replies came before it.
  EXPECT_EQ(ReadReply(fd.Get()).status, -ENOENT);
}

// A reload is answered later, by the reload thread; the frames behind it on
// the same connection wait for it, so replies stay in order and see the
// reloaded tree, also when the client has already half-closed.
TEST_F(Daemon, RequestsBehindAReloadWaitForItInOrder) {
  ASSERT_EQ(Ask(kSock, wire::Op::kSet, "/x", "from file").status, 0);
  // The dump stores "from file" for /x, which the reloads below bring back.
  ASSERT_EQ(Ask(kSock, wire::Op::kDump, "/run/order.xml").status, 0);
  for (const bool half_close : {false, true}) {
    // Overwrites /x in memory, so a GET that overtook the reload would return "before" instead of
    // "from file".
    ASSERT_EQ(Ask(kSock, wire::Op::kSet, "/x", "before").status, 0);
    UniqueFd fd = RawConnect(kSock);
    // The batch goes out in one piece, so the GET, SET and GET are already queued while the reload
    // is pending. The SET of /y also has to wait, and the last GET must see it.
    const std::string batch = Frame(wire::Op::kReload, "/run/order.xml") + Frame(wire::Op::kGet, "/x") +
                              Frame(wire::Op::kSet, "/y", "after") + Frame(wire::Op::kGet, "/y");
    ASSERT_TRUE(SendBytes(fd.Get(), batch));
    if (half_close) ::shutdown(fd.Get(), SHUT_WR);
    EXPECT_EQ(ReadReply(fd.Get()).status, 0) << half_close;
    EXPECT_EQ(ReadReply(fd.Get()).payload, "from file") << half_close;
    EXPECT_EQ(ReadReply(fd.Get()).status, 0) << half_close;
    EXPECT_EQ(ReadReply(fd.Get()).payload, "after") << half_close;
    if (half_close) {
      // Only after all four replies may the daemon close, even though the client stopped sending
      // long before.
      EXPECT_TRUE(PeerClosed(fd.Get()));
    }
  }
}

TEST_F(Daemon, ClientThatDoesNotReadIsThrottledNotServedAtOthersExpense) {
  ASSERT_EQ(Ask(kSock, wire::Op::kSet, "/big", std::string(65536, 'b')).status, 0);
  UniqueFd greedy = RawConnect(kSock);
  std::string gets;
  for (int i = 0; i < 300; ++i) gets += Frame(wire::Op::kGet, "/big");  // ~20 MB of replies
  // Each request is just 13 bytes, so all 300 make under 4 KB and the send can finish although the
  // daemon soon stops reading. The replies are what pile up, at 65536 bytes apiece.
  ASSERT_TRUE(SendBytes(greedy.Get(), gets));
  ExpectServing();
  // The counter covers all clients, so it also includes the SET of /big and the probe's requests.
  // A value below 300 therefore means even fewer of the greedy client's GETs were answered.
  const long before = Stat(kSock, "requests");
  ExpectServing();
  // Far fewer than the 300 queued GETs have been answered yet.
  EXPECT_LT(before, 300);
  // Reading makes room again, and the daemon must then deliver all the remaining replies, each at
  // full size.
  for (int i = 0; i < 300; ++i) {
    const RawReply got = ReadReply(greedy.Get());
    ASSERT_TRUE(got.ok) << i;
    ASSERT_EQ(got.payload.size(), 65536u);
  }
}

TEST_F(Daemon, OtherUsersAreRefused) {
  // The socket's mode keeps them out; and with the mode opened up, the
  // peer check at accept still does.
  for (const bool open_mode : {false, true}) {
    if (open_mode) {
      ASSERT_EQ(::chmod(kSock.c_str(), 0666), 0);
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child reports through its exit code: 1 when the socket's mode refuses the connect, 2
    // when it connects but gets no reply, 10 when it cannot change ids, 11 for another connect
    // error and 12 when it was served. It leaves with _Exit so that the test framework's exit
    // handlers and buffered output do not run twice.
    if (child == 0) {
      // The group ids go first, because a process that has given up its root user id may no longer
      // change them. Setting real, effective and saved ids leaves no way back.
      if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) std::_Exit(10);
      UniqueFd fd = RawConnect(kSock);
      if (!fd) std::_Exit(errno == EACCES ? 1 : 11);
      std::string frame;
      wire::AppendRequest(frame, wire::Op::kSet, "/intruder", "x");
      SendBytes(fd.Get(), frame);
      std::_Exit(ReadReply(fd.Get()).ok ? 12 : 2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(sandbox::ExitCode(status), open_mode ? 2 : 1) << "open mode " << open_mode;
  }
  // Asked by the permitted user, this confirms that neither attempt stored anything.
  EXPECT_EQ(Ask(kSock, wire::Op::kGet, "/intruder").status, -ENOENT);
}

TEST_F(Daemon, SecondDaemonForTheSocketExitsAtOnce) {
  int status = -1;
  // The root name differs on purpose: the socket alone decides whether a daemon is already there.
  // Finding one is not an error, so the exit code is 0 and the message on stderr gives the reason.
  const std::string err = sandbox::Run("cfgtree -n other -s " + kSock + " 2>&1", &status);
  EXPECT_EQ(sandbox::ExitCode(status), 0) << status;
  EXPECT_NE(err.find("already served"), std::string::npos) << err;
  EXPECT_EQ(sandbox::DaemonPid(kSock), pid_);
  ExpectServing();
}

TEST_F(Daemon, StaleSocketOfADeadDaemonIsReplaced) {
  ASSERT_EQ(Ask(kSock, wire::Op::kSet, "/old", "1").status, 0);
  // SIGKILL cannot be caught, so the daemon has no chance to remove its socket file.
  sandbox::Kill(pid_, SIGKILL);
  ASSERT_TRUE(std::filesystem::exists(kSock)) << "a killed daemon leaves its socket";
  // The file is still there but nobody listens behind it, so connecting fails; that sets it apart
  // from the live socket in the test above.
  EXPECT_FALSE(RawConnect(kSock));
  const pid_t fresh = sandbox::StartDaemon("cfg", kSock);
  EXPECT_EQ(sandbox::DaemonPid(kSock), fresh);
  EXPECT_EQ(Ask(kSock, wire::Op::kGet, "/old").status, -ENOENT) << "a new daemon starts empty";
  ExpectServing();
}

TEST_F(Daemon, SigtermRemovesSocketAndPidFileAndExitsZero) {
  for (const int sig : {SIGTERM, SIGINT}) {
    ASSERT_EQ(::kill(pid_, sig), 0);
    int status = -1;
    // Waiting for the exit before looking at the files avoids a race with the daemon's own
    // cleanup.
    ASSERT_EQ(::waitpid(pid_, &status, 0), pid_);
    EXPECT_EQ(sandbox::ExitCode(status), 0) << sig;
    EXPECT_FALSE(std::filesystem::exists(kSock));
    EXPECT_FALSE(std::filesystem::exists(kSock + ".pid"));
    // The restart gives the SIGINT round a live daemon, and the new pid must be stored for the
    // next kill and waitpid.
    pid_ = sandbox::StartDaemon("cfg", kSock);
  }
}

TEST_F(Daemon, OwnSessionAndNoInheritedDescriptors) {
  // The daemon from SetUp started before the marker was opened and could not have inherited it, so
  // a new one is needed.
  sandbox::Kill(pid_, SIGTERM);
  const std::string marker = "/run/inherited-marker";
  const int leaked = ::open(marker.c_str(), O_RDWR | O_CREAT, 0600);  // no O_CLOEXEC: inherited
  // The loop below skips descriptors 0 to 2, so a marker opened on one of those would go
  // unchecked.
  ASSERT_GE(leaked, 3);
  pid_ = sandbox::StartDaemon("cfg", kSock);
  ::close(leaked);
  const std::string proc = "/proc/" + std::to_string(pid_);
  for (const auto& entry : std::filesystem::directory_iterator(proc + "/fd")) {
    const int fd = std::stoi(entry.path().filename());
    if (fd < 3) continue;
    std::error_code ec;
    // With an error code, a descriptor that has closed since the listing yields an empty path
    // instead of an exception.
    const auto target = std::filesystem::read_symlink(entry.path(), ec);
    EXPECT_NE(target, marker) << "descriptor " << fd << " inherited";
    // The start-up probe's connection may close meanwhile: skip what vanished.
    std::ifstream info(proc + "/fdinfo/" + std::to_string(fd));
    std::string line;
    // Stays -1 when the fdinfo file has vanished or has no flags line. The kernel prints the flags
    // in octal, hence base 8 in the parse.
    long flags = -1;
    while (std::getline(info, line)) {
      if (line.rfind("flags:", 0) == 0) flags = std::stol(line.substr(6), nullptr, 8);
    }
    if (flags < 0) continue;
    EXPECT_TRUE(flags & O_CLOEXEC) << "descriptor " << fd << " " << target;
  }
  std::ifstream stat(proc + "/stat");
  std::string line;
  std::getline(stat, line);
  // The program name in parentheses may itself contain spaces or brackets, so the split starts
  // after the last ')', and + 2 steps over it and the space. From "12 (cfgtree) S 1 12 12" the
  // fields read are S, 1, 12 and 12.
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string state;
  long ppid = 0, pgrp = 0, session = 0;
  fields >> state >> ppid >> pgrp >> session;
  // A session id equals the pid only for the process that leads the session.
  EXPECT_EQ(session, pid_);
}

TEST_F(Daemon, StatsCountRequestsAndNodes) {
  const long start = Stat(kSock, "requests");
  ASSERT_GE(start, 0);
  Ask(kSock, wire::Op::kSet, "/a/b/c", "1");
  Ask(kSock, wire::Op::kSet, "/a/d", "2");
  Ask(kSock, wire::Op::kGet, "/nothing");
  EXPECT_EQ(Stat(kSock, "requests"), start + 4);  // three above and the STATS itself
  // The four are /a, /a/b, /a/b/c and /a/d. The root is not counted, and the GET of a missing path
  // creates nothing.
  EXPECT_EQ(Stat(kSock, "nodes"), 4);
  Ask(kSock, wire::Op::kDel, "/a/b");
  // Deleting /a/b also removes /a/b/c, which leaves /a and /a/d.
  EXPECT_EQ(Stat(kSock, "nodes"), 2);
}

using sandbox::kSanitized;

TEST_F(Daemon, LoginRecordsCostUnderOneKiBEach) {
  if (kSanitized) GTEST_SKIP() << "memory use under AddressSanitizer says nothing";
  constexpr int kRecords = 20000;
  UniqueFd fd = RawConnect(kSock);
  const long before = wto::sandbox::ResidentKiB(pid_);
  // In chunks: the daemon stops reading a client that does not take its replies.
  for (int chunk = 0; chunk < kRecords; chunk += 500) {
    std::string batch;
    for (int i = chunk; i < chunk + 500; ++i) {
      const std::string item = "/wto/item:" + std::to_string(i);
      batch += Frame(wire::Op::kSet, item + "/name", "user" + std::to_string(i));
      batch += Frame(wire::Op::kSet, item + "/wto_ip", "192.168.100.200");
      batch += Frame(wire::Op::kSet, item + "/wto_time", "1700000000");
      batch += Frame(wire::Op::kSet, item + "/wto_login", "1700000000");
    }
    ASSERT_TRUE(SendBytes(fd.Get(), batch));
    // Each chunk of 500 records makes 2000 requests, and all their replies are taken before the
    // next chunk goes out.
    for (int i = 0; i < 4 * 500; ++i) ASSERT_EQ(ReadReply(fd.Get()).status, 0);
  }
  // Each record is an item node with four children, and the shared /wto adds one: 5 * 20000 + 1 =
  // 100001.
  EXPECT_EQ(Stat(kSock, "nodes"), 5 * kRecords + 1);
  const long after = wto::sandbox::ResidentKiB(pid_);
  // Growth in KiB is turned into bytes per record. With 20000 records the limit of 1024 bytes
  // means that resident memory may grow by less than 20000 KiB in total.
  EXPECT_LT((after - before) * 1024 / kRecords, 1024) << before << " KiB -> " << after << " KiB";
}

// The soft descriptor limit of 64 the daemon starts under is raised to the
// hard one, so the caps are its own: one process keeps at most 64
// connections, and another process is served all the same.
TEST(DaemonLimits, ConnectionsPastTheLimitAreRefusedOthersServed) {
  sandbox::Reset();
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  if (saved.rlim_max < 2048) GTEST_SKIP() << "the hard descriptor limit is below the daemon's own caps";
  rlimit low = saved;
  // Only the soft limit is lowered, since a process without privilege could not raise the hard one
  // again. The daemon inherits the low value, and the test restores its own right after the start
  // because it soon holds more than 64 descriptors itself.
  low.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  const pid_t pid = sandbox::StartDaemon("cfg", kSock);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit daemon_limit{};
  // A null new limit makes prlimit only read the daemon's current values.
  ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, nullptr, &daemon_limit), 0);
  EXPECT_EQ(daemon_limit.rlim_cur, saved.rlim_max);

  // StartDaemon's own probe may still be counted until the daemon sees it go.
  for (int i = 0; i < 200 && Stat(kSock, "connections") > 1; ++i) ::usleep(1000);
  std::vector<UniqueFd> held;
  for (int i = 0; i < 64; ++i) {
    held.push_back(RawConnect(kSock));
    // A successful connect proves only that the kernel queued the connection. The round trip shows
    // that the daemon accepted it, so all 64 count before the extra one arrives.
    ASSERT_TRUE(SendBytes(held.back().Get(), Frame(wire::Op::kGet, "/")));
    ASSERT_EQ(ReadReply(held.back().Get()).status, 0) << i;
  }
  UniqueFd extra = RawConnect(kSock);
  ASSERT_TRUE(extra) << "the kernel still accepts into the backlog";
  // The refusal shows as a close without any reply, not as a failed connect.
  EXPECT_TRUE(PeerClosed(extra.Get()));
  // The cap applies per process, so a forked child with its own pid must get in while the parent
  // still holds its 64 connections.
  const pid_t other = ::fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    held.clear();  // the child's copies; the parent's stay open
    std::_Exit(Ask(kSock, wire::Op::kGet, "/").ok ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(other, &status, 0), other);
  EXPECT_EQ(sandbox::ExitCode(status), 0) << "another process is not served";
  // The refused connection must not have cost the process any of those it already held.
  for (auto& fd : held) {
    ASSERT_TRUE(SendBytes(fd.Get(), Frame(wire::Op::kGet, "/")));
    EXPECT_EQ(ReadReply(fd.Get()).status, 0);
  }
  held.pop_back();
  // A slot is free again once the daemon has seen the close.
  bool served = false;
  // The daemon notices the close at its own pace, so an early attempt may still be refused; up to
  // 100 tries are allowed.
  for (int attempt = 0; attempt < 100 && !served; ++attempt) served = Ask(kSock, wire::Op::kGet, "/").ok;
  EXPECT_TRUE(served);
  EXPECT_TRUE(Alive(pid));
}

TEST(DaemonCommandLine, UsageAndRefusals) {
  sandbox::Reset();
  int status = -1;
  const std::string help = sandbox::Run("cfgtree --help", &status);
  EXPECT_EQ(sandbox::ExitCode(status), 0);
  for (const char* word : {"-n, --name ROOTNAME", "-s, --socket SOCKET", "-d, --detach", "-h, --help", "--version"}) {
    EXPECT_NE(help.find(word), std::string::npos) << word;
  }
  // A usage error: one line naming it, then the pointer to --help.
  EXPECT_EQ(sandbox::Run("cfgtree -n cfg -q 2>&1", &status), "cfgtree: unknown option: -q\nTry 'cfgtree --help'.\n");
  EXPECT_EQ(sandbox::ExitCode(status), 2);
  // This makes 115 characters, more than the 108 bytes Linux has for a socket path in sockaddr_un.
  const std::string too_long = "/run/" + std::string(110, 's');
  // Each argument list breaks one rule: no root name, a socket path that is too long, a name
  // starting with a digit, a surplus argument, an unknown option, and a name of 256 characters.
  for (const std::string& args : std::vector<std::string>{"-s /run/x.sock", "-n cfg -s " + too_long, "-n 1bad -s /run/x.sock",
                                 "-n cfg -s /run/x.sock extra", "-n cfg -q",
                                 "-n " + std::string(256, 'r') + " -s /run/x.sock"}) {
    sandbox::Run("cfgtree " + args + " 2>/dev/null", &status);
    EXPECT_EQ(sandbox::ExitCode(status), 2) << args;
  }
  // Most of the refused commands named this socket, so its absence shows that they stopped before
  // creating it.
  EXPECT_FALSE(std::filesystem::exists("/run/x.sock"));
}

}  // namespace
}  // namespace wto::test::platform
