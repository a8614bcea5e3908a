// libcfgtreec against a running daemon: the calls' contracts, dump and
// reload through files, reconnects, fork and threads, xml_get_int.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cfgtreec.h"
#include "raw_client.hpp"
#include "test_helpers.hpp"
#include "sandbox.hpp"
#include "trees.hpp"

namespace wto::test::platform {

using namespace ::cfgtree;  // the daemon's internals under test

namespace {

namespace sandbox = wto::sandbox;
namespace fs = std::filesystem;
const char* const kSock = "/run/cfgtreec_test.sock";
using sandbox::kPlatformSocket;
using sandbox::Stat;

// Reads a node as a string, or gives the error code in angle brackets, such as "<-2>" for -ENOENT,
// so that one comparison covers both outcomes. The buffer is larger than the longest accepted
// value, 65536 bytes and a terminator, so nothing is cut here. Pass rc to tell a failure from a
// value that looks like one.
std::string Get(const char* sock, const char* path, int* rc = nullptr) {
  std::vector<char> buf(70000, 'X');
  const int r = cfgtreec_get_wb(sock, 0, path, buf.data(), static_cast<int>(buf.size()));
  if (rc != nullptr) *rc = r;
  return r == 0 ? std::string(buf.data()) : "<" + std::to_string(r) + ">";
}

using sandbox::ReadFile;

class Client : public ::testing::Test {
 protected:
  void SetUp() override {
    sandbox::Reset();
    pid_ = sandbox::StartDaemon("cfg", kSock);
    fs::create_directories(dir_);
  }
  // The running daemon's process. A test that restarts the daemon has to store the new pid here
  // before it signals it again.
  pid_t pid_ = -1;
  const std::string dir_ = "/run/cfgtreec-files";
};

TEST_F(Client, GetCopiesCutsAndTerminates) {
  ASSERT_EQ(cfgtreec_set(kSock, 0, "/wto/item:1/name", "abcdef"), 0);
  struct Case {
    int len;
    const char* expect;
  };
  // len counts the terminator: "abcdef" needs 7, a len of 6 leaves room for "abcde", and a len of
  // 1 gives the empty string. A cut value is still a success, with a return of 0.
  for (const Case c : {Case{64, "abcdef"}, Case{7, "abcdef"}, Case{6, "abcde"}, Case{2, "a"}, Case{1, ""}}) {
    // Larger than the biggest len, 64, so that buf[c.len] below is a valid byte that shows a write
    // past the end.
    char buf[80];
    std::memset(buf, '#', sizeof buf);
    ASSERT_EQ(cfgtreec_get_wb(kSock, 0, "wto/item:1/name", buf, c.len), 0) << c.len;
    EXPECT_STREQ(buf, c.expect) << c.len;
    EXPECT_EQ(buf[c.len], '#') << "wrote past len " << c.len;
  }
  EXPECT_EQ(Get(kSock, "/wto"), "") << "an inner node reads as its own text";
  EXPECT_EQ(Get(kSock, "/wto/item:1"), "");
}

TEST_F(Client, FailedGetLeavesBufferUntouched) {
  char buf[16];
  // Compares all 16 bytes rather than a C string, so a stray write behind a terminator is seen
  // too.
  const auto untouched = [&] { return std::string(buf, sizeof buf) == std::string(sizeof buf, '#'); };
  struct Case {
    const char* what;
    const char* sock;
    const char* path;
    char* out;
    int len;
  };
  const Case cases[] = {
      {"missing node", kSock, "/nope", buf, 16},
      {"invalid path", kSock, "/a\x01", buf, 16},
      {"no daemon", "/run/nobody.sock", "/x", buf, 16},
      {"len 0", kSock, "/", buf, 0},
      {"negative len", kSock, "/", buf, -5},
      {"null buffer", kSock, "/", nullptr, 16},
      {"null path", kSock, nullptr, buf, 16},
      {"null socket", nullptr, "/", buf, 16},
  };
  for (const Case& c : cases) {
    std::memset(buf, '#', sizeof buf);
    EXPECT_LT(cfgtreec_get_wb(c.sock, 0, c.path, c.out, c.len), 0) << c.what;
    EXPECT_TRUE(untouched()) << c.what;
  }
  // The loop above only asks for a negative result; these two pin the exact codes. The second
  // argument has to be 0, and another number gives -EINVAL.
  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(cfgtreec_get_wb(kSock, 0, "/nope", buf, 16), -ENOENT);
  EXPECT_EQ(cfgtreec_get_wb(kSock, 1, "/", buf, 16), -EINVAL);
  EXPECT_TRUE(untouched());
}

TEST_F(Client, BadArgumentsAreEinvalNeverACrash) {
  const char* f = "/run/cfgtreec-files/x.xml";
  EXPECT_EQ(cfgtreec_set(nullptr, 0, "/a", "v"), -EINVAL);
  EXPECT_EQ(cfgtreec_set(kSock, 0, nullptr, "v"), -EINVAL);
  EXPECT_EQ(cfgtreec_set(kSock, 0, "/a", nullptr), -EINVAL);
  EXPECT_EQ(cfgtreec_set(kSock, 2, "/a", "v"), -EINVAL);
  EXPECT_EQ(cfgtreec_set("", 0, "/a", "v"), -EINVAL);
  EXPECT_EQ(cfgtreec_del(nullptr, 0, "/a"), -EINVAL);
  EXPECT_EQ(cfgtreec_del(kSock, 0, nullptr), -EINVAL);
  EXPECT_EQ(cfgtreec_del(kSock, -1, "/a"), -EINVAL);
  EXPECT_EQ(cfgtreec_dump(nullptr, 0, f), -EINVAL);
  EXPECT_EQ(cfgtreec_dump(kSock, 0, nullptr), -EINVAL);
  EXPECT_EQ(cfgtreec_dump(kSock, 0, ""), -EINVAL);
  EXPECT_EQ(cfgtreec_dump(kSock, 4, f), -EINVAL);
  EXPECT_EQ(cfgtreec_reload(nullptr, 0, f), -EINVAL);
  EXPECT_EQ(cfgtreec_reload(kSock, 0, nullptr), -EINVAL);
  EXPECT_EQ(cfgtreec_reload(kSock, 1, f), -EINVAL);
  EXPECT_EQ(xml_get_int(nullptr), -1);
  // Several refused calls above named /a with a value. The node must still be missing, so they
  // were turned down before they stored anything.
  EXPECT_EQ(Get(kSock, "/a"), "<" + std::to_string(-ENOENT) + ">") << "nothing was set";
}

TEST_F(Client, SetAndDelResults) {
  EXPECT_EQ(cfgtreec_set(kSock, 0, "/a/b/c", "1"), 0);
  EXPECT_EQ(cfgtreec_set(kSock, 0, "/a/b/c", "2"), 0);
  // A missing leading slash and one trailing slash are both accepted, so this names the same node
  // as /a/b/c. Two slashes inside the path are not folded into one: the next call is refused.
  EXPECT_EQ(Get(kSock, "a/b/c/"), "2");
  EXPECT_EQ(Get(kSock, "a//b/c/"), "<" + std::to_string(-EINVAL) + ">") << "an empty segment";
  EXPECT_EQ(cfgtreec_set(kSock, 0, "/a/\xff", "v"), -EINVAL);
  // The slash and 4096 letters make a path of 4097 bytes, which is refused for its size, not as
  // malformed.
  EXPECT_EQ(cfgtreec_set(kSock, 0, ("/" + std::string(4096, 'p')).c_str(), "v"), -EMSGSIZE);
  // The value limit is checked from both sides: 65537 bytes are refused and 65536 are stored. The
  // second call also shows that the refusal leaves the client usable.
  EXPECT_EQ(cfgtreec_set(kSock, 0, "/big", std::string(65537, 'v').c_str()), -EMSGSIZE);
  EXPECT_EQ(cfgtreec_set(kSock, 0, "/big", std::string(65536, 'v').c_str()), 0);
  EXPECT_EQ(Get(kSock, "/big").size(), 65536u);
  // Deleting a node takes its children along, so /a/b/c is gone, while the parent /a stays and
  // reads as empty text.
  EXPECT_EQ(cfgtreec_del(kSock, 0, "/a/b"), 0);
  EXPECT_EQ(Get(kSock, "/a/b/c"), "<" + std::to_string(-ENOENT) + ">");
  EXPECT_EQ(Get(kSock, "/a"), "");
  EXPECT_EQ(cfgtreec_del(kSock, 0, "/a/b"), 0) << "nothing left there is success too";
  EXPECT_LT(cfgtreec_del("/run/nobody.sock", 0, "/a"), 0);
  EXPECT_LT(cfgtreec_set("/run/nobody.sock", 0, "/a", "v"), 0);
}

// Each of the 11 values is stored under each of the 7 names, 77 leaves in all, so markup,
// whitespace and invalid UTF-8 in a value also meet names that need special care.
TEST_F(Client, DumpReloadRoundTripAndDeterminism) {
  const char* values[] = {"a<b&c\"d'e>", "two\nlines", "tab\there", "cr\r\nlf", "  padded  ", "   ", "\t\n",
                          "caf\xc3\xa9", "\xff\xfe invalid", "\x01\x02\x1b", ""};
  const char* names[] = {"plain", "9lives", "xmlish", "with space", "caf\xc3\xa9", "q\"<&>", "node"};
  for (std::size_t i = 0; i < std::size(values); ++i) {
    for (const char* name : names) {
      const std::string path = std::string("/t/") + name + "/v" + std::to_string(i);
      ASSERT_EQ(cfgtreec_set(kSock, 0, path.c_str(), values[i]), 0) << path;
    }
  }
  // /t now has text of its own besides its children, and both have to survive the round trip.
  ASSERT_EQ(cfgtreec_set(kSock, 0, "/t", "inner\ttext"), 0);
  const std::string first = dir_ + "/first.xml";
  const std::string second = dir_ + "/second.xml";
  ASSERT_EQ(cfgtreec_dump(kSock, 0, first.c_str()), 0);
  ASSERT_EQ(cfgtreec_dump(kSock, 0, second.c_str()), 0);
  // Two dumps of an unchanged tree have to be equal byte for byte. The comparison after the reload
  // means something only if this holds.
  EXPECT_EQ(ReadFile(first), ReadFile(second));
  // The dump is readable and writable by its owner alone, mode 0600.
  EXPECT_EQ(fs::status(first).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // Empties the tree first, so the values read back below can come only from the file.
  ASSERT_EQ(cfgtreec_del(kSock, 0, "/"), 0);
  ASSERT_EQ(cfgtreec_reload(kSock, 0, first.c_str()), 0);
  for (std::size_t i = 0; i < std::size(values); ++i) {
    for (const char* name : names) {
      const std::string path = std::string("/t/") + name + "/v" + std::to_string(i);
      EXPECT_EQ(Get(kSock, path.c_str()), values[i]) << path;
    }
  }
  EXPECT_EQ(Get(kSock, "/t"), "inner\ttext");
  ASSERT_EQ(cfgtreec_dump(kSock, 0, second.c_str()), 0);
  EXPECT_EQ(ReadFile(first), ReadFile(second)) << "reloaded tree dumps the same";
  // Three dumps have run by now, and the directory may hold only their two targets.
  for (const auto& entry : fs::directory_iterator(dir_)) {
    EXPECT_TRUE(entry.path() == first || entry.path() == second) << "left behind: " << entry.path();
  }
}

TEST_F(Client, RelativeFileNamesAreTheCallersDirectory) {
  ASSERT_EQ(cfgtreec_set(kSock, 0, "/rel", "yes"), 0);
  const fs::path old = fs::current_path();
  // This changes the directory of the test process only. The daemon is another process and keeps
  // its own, so a bare name passed on as it is would be looked up in the wrong place.
  fs::current_path(dir_);
  const int dumped = cfgtreec_dump(kSock, 0, "rel.xml");
  ASSERT_EQ(cfgtreec_del(kSock, 0, "/rel"), 0);
  const int reloaded = cfgtreec_reload(kSock, 0, "./rel.xml");
  fs::current_path(old);
  EXPECT_EQ(dumped, 0);
  EXPECT_EQ(reloaded, 0);
  EXPECT_TRUE(fs::exists(dir_ + "/rel.xml"));
  EXPECT_EQ(Get(kSock, "/rel"), "yes");
}

TEST_F(Client, LastErrorSaysWhyForTheCallingThreadOnly) {
  const std::string bad = dir_ + "/mismatch.xml";
  std::ofstream(bad) << "<cfg>\n<a>\n</b></cfg>\n";
  char buf[8] = "";
  struct Case {
    const char* what;
    std::function<int()> call;
    int expect;
    std::string text;
  };
  const std::string long_value(65537, 'v');
  // Past the room for the text, cut inside a two-byte character.
  std::string accents;
  for (int i = 0; i < 400; ++i) accents += "\u00e9";
  const std::string long_socket = "/run/x" + accents;
  // The expected text keeps 321 whole two-byte characters. With the 22 bytes of "socket path too
  // long: " and the 6 of "/run/x" that makes 22 + 6 + 642 = 670 bytes.
  const std::string cut_socket = "/run/x" + accents.substr(0, 2 * 321);
  // The order counts: "success" comes right after a failed call, so its empty text shows that a
  // successful call clears the last error.
  const Case cases[] = {
      {"bad file", [&] { return cfgtreec_reload(kSock, 0, bad.c_str()); }, -EIO, "line 3: mismatched tag"},
      {"success", [] { return cfgtreec_set(kSock, 0, "/a", "v"); }, 0, ""},
      {"missing node", [&] { return cfgtreec_get_wb(kSock, 0, "/none", buf, sizeof buf); }, -ENOENT, "no such node"},
      {"no daemon", [&] { return cfgtreec_get_wb("/run/nobody.sock", 0, "/a", buf, sizeof buf); }, -ENOENT,
       "no daemon at /run/nobody.sock (is it running?)"},
      {"malformed path", [] { return cfgtreec_set(kSock, 0, "/a//b", "v"); }, -EINVAL, "empty segment"},
      {"missing file", [] { return cfgtreec_reload(kSock, 0, "/run/none.xml"); }, -ENOENT,
       "No such file or directory"},
      {"no directory", [] { return cfgtreec_dump(kSock, 0, "/run/no-dir/x.xml"); }, -ENOENT,
       "No such file or directory"},
      {"too long", [&] { return cfgtreec_set(kSock, 0, "/v", long_value.c_str()); }, -EMSGSIZE,
       "value longer than 65536 bytes"},
      {"NULL", [] { return cfgtreec_del(kSock, 0, nullptr); }, -EINVAL, "NULL argument"},
      {"socket path cut at a character", [&] { return cfgtreec_get_wb(long_socket.c_str(), 0, "/a", buf, sizeof buf); },
       -ENAMETOOLONG, "socket path too long: " + cut_socket},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.call(), c.expect) << c.what;
    EXPECT_EQ(cfgtreec_last_error(), c.text) << c.what;
  }
  // Sets an error on this thread again. The new thread below has made no call and must read an
  // empty text, and its reading must leave this one in place.
  EXPECT_EQ(cfgtreec_reload(kSock, 0, bad.c_str()), -EIO);
  std::string other = "unset";
  std::thread([&] { other = cfgtreec_last_error(); }).join();
  EXPECT_EQ(other, "") << "another thread's last error";
  EXPECT_STREQ(cfgtreec_last_error(), "line 3: mismatched tag");
}

TEST_F(Client, BadReloadChangesNothing) {
  ASSERT_EQ(cfgtreec_set(kSock, 0, "/keep/me", "1"), 0);
  ASSERT_EQ(cfgtreec_set(kSock, 0, "/keep/you", "2"), 0);
  // The dump taken here is the yardstick: after each failed reload the whole tree is dumped again
  // and compared with it, which shows a partly applied file as well as a lost node.
  const std::string before = dir_ + "/before.xml";
  ASSERT_EQ(cfgtreec_dump(kSock, 0, before.c_str()), 0);
  struct Case {
    const char* what;
    std::string content;  // empty name: no file at all
  };
  const Case cases[] = {
      {"missing file", ""},
      {"not XML", "garbage <<<"},
      {"truncated", ReadFile(before).substr(0, ReadFile(before).size() / 2)},
      {"wrong root", "<other><keep/></other>"},
      {"duplicate siblings", "<cfg><a>1</a><a>2</a></cfg>"},
      {"bad base64", "<cfg><a encoding=\"base64\">@@</a></cfg>"},
      {"invalid name", "<cfg><node name=\"a/b\">1</node></cfg>"},
  };
  for (const Case& c : cases) {
    const std::string file = dir_ + "/bad.xml";
    // Clears what the case before left. A case with empty content writes no file, so its reload
    // meets a missing one.
    fs::remove(file);
    if (!c.content.empty()) std::ofstream(file, std::ios::binary) << c.content;
    EXPECT_LT(cfgtreec_reload(kSock, 0, file.c_str()), 0) << c.what;
    const std::string after = dir_ + "/after.xml";
    ASSERT_EQ(cfgtreec_dump(kSock, 0, after.c_str()), 0);
    EXPECT_EQ(ReadFile(after), ReadFile(before)) << c.what;
  }
  EXPECT_LT(cfgtreec_reload(kSock, 0, dir_.c_str()), 0) << "a directory";
}

TEST_F(Client, DumpOntoFullFileSystemFailsAndKeepsTheOldFile) {
  const std::string full = "/run/full";
  fs::create_directories(full);
  // A small file system of its own lets the dump run out of space without touching the rest of the
  // machine. Mounting needs the matching privilege.
  ASSERT_EQ(::mount("tmpfs", full.c_str(), "tmpfs", 0, "size=64k"), 0) << std::strerror(errno);
  const std::string target = full + "/tree.xml";
  ASSERT_EQ(cfgtreec_set(kSock, 0, "/small", "old"), 0);
  ASSERT_EQ(cfgtreec_dump(kSock, 0, target.c_str()), 0);
  const std::string old = ReadFile(target);
  ASSERT_FALSE(old.empty());
  for (int i = 0; i < 8; ++i) {  // ~500 KB of tree: far more than the file system holds
    ASSERT_EQ(cfgtreec_set(kSock, 0, ("/big/v" + std::to_string(i)).c_str(), std::string(65536, 'z').c_str()), 0);
  }
  // The eight values alone are 8 * 65536 = 524288 bytes against 64 KB of space. The target must
  // keep its old bytes, so a dump cannot simply overwrite it in place.
  EXPECT_LT(cfgtreec_dump(kSock, 0, target.c_str()), 0);
  EXPECT_EQ(ReadFile(target), old);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(full)) left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"tree.xml"}) << "the temporary file is removed";
  ::umount2(full.c_str(), MNT_DETACH);
}

TEST_F(Client, ReconnectsAfterDaemonRestart) {
  ASSERT_EQ(cfgtreec_set(kSock, 0, "/before", "1"), 0);  // the connection is now cached
  // Both ways for a daemon to end are tried, because SIGKILL gives it no chance to clean up behind
  // itself. Each round starts with the daemon that the previous round left running.
  for (const int sig : {SIGTERM, SIGKILL}) {
    sandbox::Kill(pid_, sig);
    int rc = 0;
    // This call fails while no daemon runs, so the client has already met the loss before the next
    // start.
    Get(kSock, "/before", &rc);
    EXPECT_LT(rc, 0) << "no daemon";
    pid_ = sandbox::StartDaemon("cfg", kSock);
    ASSERT_EQ(cfgtreec_set(kSock, 0, "/after", "2"), 0);  // cached connection is dead
    // This time no call is made between the kill and the restart. The client still holds the
    // connection of the dead daemon when it sets /again, and has to reconnect within that call
    // instead of returning an error.
    sandbox::Kill(pid_, sig);
    pid_ = sandbox::StartDaemon("cfg", kSock);
    EXPECT_EQ(cfgtreec_set(kSock, 0, "/again", "3"), 0) << "first call after a restart";
    EXPECT_EQ(Get(kSock, "/again"), "3");
  }
}

TEST_F(Client, ForkedChildUsesItsOwnConnection) {
  ASSERT_EQ(cfgtreec_set(kSock, 0, "/parent", "p"), 0);
  // Two pipes order the processes: over ready the child reports that its calls are done, and over
  // go the parent lets it exit.
  int ready[2];
  int go[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  // The parent has used its connection before the fork, so the child inherits it. Requests of two
  // processes on one stream could mix, and the child therefore has to open its own.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child records its outcome in ok instead of using gtest checks, whose failures would stay
    // in its own copy of the test's state.
    int ok = cfgtreec_set(kSock, 0, "/child", "c") == 0;
    char buf[8];
    ok = ok && cfgtreec_get_wb(kSock, 0, "/parent", buf, sizeof buf) == 0 && std::strcmp(buf, "p") == 0;
    char byte = ok ? 'y' : 'n';
    (void)!::write(ready[1], &byte, 1);
    (void)!::read(go[0], &byte, 1);  // stay connected while the parent looks
    // _Exit skips the exit handlers and the flushing of output buffers that the child copied from
    // the parent.
    std::_Exit(ok ? 0 : 1);
  }
  char byte = 0;
  // Blocks until the child has made its calls. The child then waits on go, so its connection is
  // still open when the connections are counted.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  EXPECT_EQ(byte, 'y');
  // Parent's connection, child's connection and this STATS one.
  EXPECT_EQ(Stat(kSock, "connections"), 3);
  EXPECT_EQ(Get(kSock, "/child"), "c");
  ASSERT_EQ(::write(go[1], "x", 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(sandbox::ExitCode(status), 0);
  // The end of the child must not have disturbed the parent's connection.
  EXPECT_EQ(cfgtreec_set(kSock, 0, "/parent", "still"), 0);
  EXPECT_EQ(Get(kSock, "/parent"), "still");
  for (const int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
}

// Eight threads share one socket path at the same time. Each writes its own letter to its own ten
// nodes, so a reply that reached the wrong thread shows up as a wrong text.
TEST_F(Client, ThreadsDoNotInterleaveFrames) {
  std::vector<std::thread> threads;
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 300; ++i) {
        const std::string path = "/thr/" + std::to_string(t) + "/" + std::to_string(i % 10);
        // Lengths run from 0 to 100 * 7 + 299 = 999 bytes, so frames differ in size and each value
        // fits the 4096-byte buffer uncut.
        const std::string value = std::string(static_cast<std::size_t>(100 * t + i), 'a' + t);
        // Each thread counts in its own element, so the vector needs no lock. The counts are read
        // only after the joins.
        if (cfgtreec_set(kSock, 0, path.c_str(), value.c_str()) != 0) ++failures[t];
        std::vector<char> buf(4096);
        if (cfgtreec_get_wb(kSock, 0, path.c_str(), buf.data(), 4096) != 0 || value.compare(0, 4095, buf.data()) != 0)
          ++failures[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, std::vector<int>(8, 0));
}

TEST_F(Client, StoppedDaemonTimesOutInsteadOfHanging) {
  ASSERT_EQ(cfgtreec_set(kSock, 0, "/x", "1"), 0);
  // A stopped daemon keeps its sockets open, so the client gets neither an error nor an end of
  // stream. Only its own time limit can end the call.
  ASSERT_EQ(::kill(pid_, SIGSTOP), 0);
  int rc = 0;
  Get(kSock, "/x", &rc);
  ::kill(pid_, SIGCONT);
  EXPECT_EQ(rc, -ETIMEDOUT);
  EXPECT_EQ(Get(kSock, "/x"), "1") << "and works again once the daemon goes on";
}

TEST(XmlGetInt, ReadsThePlatformTree) {
  sandbox::Reset();
  // Has to come before the daemon is started. xml_get_int takes no socket argument, so this test
  // uses the platform socket instead of the fixture's.
  EXPECT_EQ(xml_get_int("/wto/timeout"), -1) << "no platform daemon";
  sandbox::StartDaemon("platform", kPlatformSocket);
  struct Case {
    const char* text;
    int expect;
  };
  // A whole base-10 number only: anything else reads as no setting.
  const Case cases[] = {{"42", 42},   {" 7x", -1},        {"-1", -1},          {"0", 0},
                        {"abc", -1},  {"", -1},           {"+15", 15},         {"2147483647", INT_MAX},
                        {"99999999999", INT_MAX},         {"-99999999999", INT_MIN}, {"\t\n 12", 12},
                        {" 12 \n", 12}, {"-0", 0},        {"0x10", -1},        {"12abc", -1},
                        {"1 2", -1},  {"+", -1},          {"-", -1},           {"--5", -1},
                        {"1e3", -1},  {"12.0", -1},       {"99999999999999999999999", INT_MAX}};
  // -1 is both a possible value and the answer for no setting, so the caller cannot tell the "-1"
  // case from a failure. Numbers beyond int are held at its ends: 99999999999 reads as INT_MAX and
  // -99999999999 as INT_MIN.
  for (const Case& c : cases) {
    ASSERT_EQ(cfgtreec_set(kPlatformSocket, 0, "/wto/timeout", c.text), 0);
    EXPECT_EQ(xml_get_int("/wto/timeout"), c.expect) << '"' << c.text << '"';
  }
  EXPECT_EQ(xml_get_int("/wto/missing"), -1);
  EXPECT_EQ(xml_get_int("/wto/\x01"), -1);
  ASSERT_EQ(cfgtreec_set(kPlatformSocket, 0, "/wto/timeout", "30"), 0);
  // Slashes are treated as in cfgtreec_get_wb: the leading one may be missing and one may trail.
  EXPECT_EQ(xml_get_int("wto/timeout/"), 30);
  EXPECT_EQ(xml_get_int("wto//timeout/"), -1) << "an empty segment";
  // The calls above were answered by this daemon. Once it is gone, its last value, 30, must not be
  // returned again.
  sandbox::Kill(sandbox::DaemonPid(kPlatformSocket), SIGTERM);
  EXPECT_EQ(xml_get_int("/wto/timeout"), -1) << "daemon gone";
}

}  // namespace
}  // namespace wto::test::platform
