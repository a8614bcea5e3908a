// Running out: a dump onto a full file system, and a connection flood past
// the daemon's descriptor limit.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "cfgtree/wire.hpp"
#include "fault_helpers.hpp"
#include "test_helpers.hpp"
#include "raw_client.hpp"
#include "tree_fixture.hpp"

namespace wto::test {
namespace {

namespace wire = cfgtree::wire;
using cfgtree::UniqueFd;
using wto::sandbox::PeerClosed;
using wto::sandbox::RawConnect;
using wto::sandbox::ReadReply;
using wto::sandbox::SendBytes;

using sandbox::ReadFile;

std::set<std::string> Entries(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename());
  return names;
}

// ---- dump onto a full file system ---------------------------------------
// Expected: the dump fails with a negative result, the old file keeps its
// bytes, no temporary file is left, the daemon goes on serving; once there
// is room again the same dump succeeds.

using FullDiskTest = TreeTest;

TEST_F(FullDiskTest, DumpFailsAndKeepsTheOldFile) {
  const std::string dir = "/run/small";
  const std::string file = dir + "/table.xml";
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  ASSERT_EQ(::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k"), 0) << std::strerror(errno);
  wto_setTime("alice", "10.0.0.1");
  ASSERT_EQ(wto_xml_write_file(file.c_str()), 0);
  const std::string old = ReadFile(file);
  ASSERT_NE(old.find("alice"), std::string::npos);

  {  // Fill what is left.
    const int fd = ::open((dir + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'f');
    int written = 0;
    while (written < 1024 && ::write(fd, block.data(), block.size()) > 0) ++written;
    EXPECT_EQ(errno, ENOSPC);
    ::close(fd);
  }
  for (int i = 0; i < 20; ++i) wto_setTime(("user" + std::to_string(i)).c_str(), "10.0.0.2");

  EXPECT_LT(wto_xml_write_file(file.c_str()), 0) << "a dump onto a full disk reported success";
  EXPECT_EQ(ReadFile(file), old) << "the old file was damaged";
  EXPECT_EQ(Entries(dir), (std::set<std::string>{"filler", "table.xml"})) << "a temporary file was left";
  EXPECT_EQ(wto_chkTime("user7", "10.0.0.2"), WTO_ACTIVE) << "the daemon stopped serving";

  ASSERT_EQ(::unlink((dir + "/filler").c_str()), 0);
  EXPECT_EQ(wto_xml_write_file(file.c_str()), 0);
  EXPECT_NE(ReadFile(file).find("user19"), std::string::npos);
  ::umount2(dir.c_str(), MNT_DETACH);
}

// ---- a connection flood past the descriptor limit -----------------------
// Expected: connections past the daemon's limit are closed at once (and,
// with very few descriptors, past what it can open); those it took before
// keep being answered, and once the flood is gone and a place is free, new
// ones are served.

struct FloodCase {
  rlim_t nofile;   // the daemon's RLIMIT_NOFILE
  int early;       // connections made and used before the flood
  int flood;       // connections made during it
};

const FloodCase kFloods[] = {
    {64, 10, 200},  // refused by the connection limit (half of 64)
    {12, 2, 60},    // refused because no descriptor is left
};

// A connection made by a child process of its own and handed over: the
// daemon counts it against that process, as a flood of many callers, so
// that its cap per process does not refuse it.
UniqueFd ConnectFromItsOwnProcess(const std::string& socket) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return UniqueFd();
  UniqueFd mine(pair[0]);
  UniqueFd theirs(pair[1]);
  const pid_t child = ::fork();
  if (child < 0) return UniqueFd();
  if (child == 0) {
    const UniqueFd fd = RawConnect(socket);
    char byte = fd ? 'y' : 'n';
    iovec iov{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    if (fd) {
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      cmsghdr* cmsg = CMSG_FIRSTHDR(&msg);
      cmsg->cmsg_level = SOL_SOCKET;
      cmsg->cmsg_type = SCM_RIGHTS;
      cmsg->cmsg_len = CMSG_LEN(sizeof(int));
      const int sent = fd.Get();
      std::memcpy(CMSG_DATA(cmsg), &sent, sizeof sent);
    }
    std::_Exit(::sendmsg(theirs.Get(), &msg, 0) == 1 ? 0 : 1);
  }
  theirs.Reset();
  char byte = 0;
  iovec iov{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  UniqueFd got;
  if (::recvmsg(mine.Get(), &msg, MSG_CMSG_CLOEXEC) == 1 && byte == 'y') {
    const cmsghdr* cmsg = CMSG_FIRSTHDR(&msg);
    if (cmsg != nullptr && cmsg->cmsg_type == SCM_RIGHTS) {
      int fd = -1;
      std::memcpy(&fd, CMSG_DATA(cmsg), sizeof fd);
      got.Reset(fd);
    }
  }
  ::waitpid(child, nullptr, 0);
  return got;
}

pid_t StartLimitedDaemon(const std::string& socket, rlim_t nofile) {
  return sandbox::StartDaemon("flood", socket, [nofile] {
    const rlimit limit{nofile, nofile};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) std::_Exit(126);
  });
}

// One GET on the connection; true when it was answered.
bool Answers(int fd) {
  std::string frame;
  wire::AppendRequest(frame, wire::Op::kGet, "/flood/mark");
  if (!SendBytes(fd, frame)) return false;
  const auto reply = ReadReply(fd);
  return reply.ok && reply.status == 0 && reply.payload == "here";
}

TEST(FloodTest, RefusesPastItsLimitAndKeepsServingTheRest) {
  for (const auto& c : kFloods) {
    SCOPED_TRACE("RLIMIT_NOFILE " + std::to_string(c.nofile));
    sandbox::Reset();
    const std::string socket = "/run/flood.sock";
    const pid_t daemon = StartLimitedDaemon(socket, c.nofile);
    ASSERT_GT(daemon, 0);
    ASSERT_EQ(cfgtreec_set(socket.c_str(), 0, "/flood/mark", "here"), 0);
    std::vector<UniqueFd> early;
    for (int i = 0; i < c.early; ++i) {
      early.push_back(ConnectFromItsOwnProcess(socket));
      ASSERT_TRUE(Answers(early.back().Get())) << "early connection " << i;
    }
    std::vector<UniqueFd> flood;
    for (int i = 0; i < c.flood; ++i) flood.push_back(ConnectFromItsOwnProcess(socket));
    int served = 0;
    int refused = 0;
    for (auto& fd : flood) {
      if (fd && Answers(fd.Get())) {
        ++served;
      } else if (!fd || PeerClosed(fd.Get())) {
        ++refused;
      }
    }
    // The daemon keeps at most half of a limit this low as connections
    // (one of them the client library's own).
    const int limit = static_cast<int>(c.nofile / 2);
    EXPECT_EQ(served + refused, c.flood) << "a flood connection neither answered nor closed";
    EXPECT_LE(served + c.early + 1, limit);
    EXPECT_GE(refused, c.flood - limit);
    for (std::size_t i = 0; i < early.size(); ++i) EXPECT_TRUE(Answers(early[i].Get())) << "early connection " << i;
    // The flood ends and one early client leaves: its place is free again.
    flood.clear();
    early.pop_back();
    bool fresh = false;
    for (int i = 0; i < 2000 && !fresh; ++i) {
      UniqueFd fd = ConnectFromItsOwnProcess(socket);
      fresh = fd && Answers(fd.Get());
      if (!fresh) ::usleep(1000);
    }
    EXPECT_TRUE(fresh) << "no new connection is served after the flood";
    EXPECT_EQ(::kill(daemon, 0), 0) << "the daemon died";
    sandbox::Kill(daemon, SIGKILL);
  }
}

}  // namespace
}  // namespace wto::test
