// The daemon given hostile files to reload and dump: FIFOs, devices, links,
// oversized and huge files, a tree past its size limit, long file names.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "core/no_links.hpp"
#include "hostile_support.hpp"

namespace wto::test::platform {

using namespace ::cfgtree;  // the daemon's internals under test

namespace {

// Builds groups times leaves empty elements, each group holding a0, a1 and so on, so names repeat
// between groups but not within one. WideTree(2800, 1000, false) gives 2,800,000 leaves, 2,800
// groups and the root, in about 19 MB. With broken set only the root's end tag is left out, so the
// text stays well formed until its very end and the error shows up after everything else has been
// parsed.
std::string WideTree(int groups, int leaves, bool broken) {
  std::string xml = "<?xml version=\"1.0\"?>\n<cfg>\n";
  for (int g = 0; g < groups; ++g) {
    xml += "<g" + std::to_string(g) + ">";
    for (int l = 0; l < leaves; ++l) xml += "<a" + std::to_string(l) + "/>";
    xml += "</g" + std::to_string(g) + ">\n";
  }
  if (!broken) xml += "</cfg>\n";
  return xml;
}

// One file to reload and what the reload may cost. The path comes from a function so that the file
// is made while the test runs, not when the parameter list is built.
struct HostileFile {
  const char* what;
  std::function<std::string()> make;  // returns the path to reload
  int status;                         // the reload's result
  long rss_growth_kib;                // bound on the daemon's VmRSS growth after the reload, -1: none
  bool slow;                          // long enough that a fresh client is served while it runs
};

class HostileReload : public Hostile, public ::testing::WithParamInterface<HostileFile> {};

// Sends the reload by hand on its own connection and leaves the reply unread, so that a second
// client can be tried while the daemon may still be busy. Using Ask here would wait for the reply
// first and lose that overlap.
TEST_P(HostileReload, KeepsItsBoundAndServesOthersMeanwhile) {
  const HostileFile& f = GetParam();
  const std::string path = f.make();
  // Taken after make() has prepared the file and before the request goes out, so the difference
  // measured later covers the reload alone.
  const long rss_before = sandbox::ResidentKiB(pid_);
  UniqueFd reloader = RawConnect(kSock);
  ASSERT_TRUE(reloader);
  std::string frame;
  wire::AppendRequest(frame, wire::Op::kReload, path);
  ASSERT_TRUE(SendBytes(reloader.Get(), frame));
  ExpectFreshClientServed();
  // No reply waiting yet means the reload was still running when the fresh client got its answer.
  // Only a slow case can promise this; a quick refusal may well have been answered by now.
  if (f.slow) {
    EXPECT_FALSE(Readable(reloader.Get(), 0)) << "the reload ended before the fresh client was served";
  }
  const RawReply reply = ReadReply(reloader.Get());
  ASSERT_TRUE(reply.ok);
  EXPECT_EQ(reply.status, f.status);
  if (f.status != 0) ExpectFreshClientServed();  // the tree stays as it was
  // Resident memory says little under a sanitizer, whose allocator holds on to freed memory. The
  // reload that succeeds sets -1, since its large tree is meant to stay.
  if (f.rss_growth_kib >= 0 && !kSanitized) {
    // Memory the failed reload took goes back (the worker trims it just
    // after it answers).
    long growth = 0;
    // Polls for up to 100 times 20 ms, about 2 s, and stops at the first reading within the bound.
    // If none is, the last reading is the one the check below reports.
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
                      // No process opens the other end, so a plain blocking open for reading would
                      // wait for ever. The expected -EINVAL shows that the reload turns the FIFO
                      // down instead.
                      return std::string("/run/hostile.fifo");
                    },
                    -EINVAL, 1024, false},
        HostileFile{"dev zero", [] { return std::string("/dev/zero"); }, -EINVAL, 1024, false},
        HostileFile{"a directory", [] { return std::string("/run"); }, -EISDIR, 1024, false},
        HostileFile{"a symbolic link to a good file",
                    [] {
                      // The target is valid and says "no", so a daemon that followed the link
                      // would give itself away by a status of 0 and by a changed /kept.
                      WriteFile("/run/good.xml", "<cfg><kept>no</kept></cfg>");
                      std::filesystem::create_symlink("/run/good.xml", "/run/link.xml");
                      return std::string("/run/link.xml");
                    },
                    -ELOOP, 1024, false},
        HostileFile{"a sparse file past 64 MiB",
                    [] {
                      const int fd = ::open("/run/huge.xml", O_WRONLY | O_CREAT | O_TRUNC, 0600);
                      // Sets the length to 67,108,865 bytes, one past 64 MiB, without writing
                      // data, so the file is a single hole and costs next to no storage.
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
                      // rfind picks the root's end tag, so the new element becomes the root's last
                      // child. It gives /kept the same value "yes" that a client reads from the
                      // old tree.
                      xml.insert(xml.rfind("</cfg>"), "<kept>yes</kept>\n");
                      return WriteFile("/run/wide.xml", xml);
                    },
                    0, -1, true}),
    TestName<HostileFile>);

// Fills the tree through one connection until a set is refused, then checks that the full tree can
// still be changed, dumped, reloaded and emptied.
TEST_F(Hostile, SetsPastTheSizeLimitAreRefusedAndTheDumpReloads) {
  const long rss_before = sandbox::ResidentKiB(pid_);
  UniqueFd fd = RawConnect(kSock);
  const std::string value(65536, 'v');
  int stored = 0;
  int status = 0;
  // The break comes before the increment, so stored counts accepted sets only and the keys run
  // from 0 to stored - 1. The dump must fit in 64 MiB, which 1024 values of 64 KiB would fill by
  // themselves, so the refusal is due long before the cap of 2000.
  for (; stored < 2000; ++stored) {
    std::string frame;
    wire::AppendRequest(frame, wire::Op::kSet, "/fill/" + std::to_string(stored), value);
    ASSERT_TRUE(SendBytes(fd.Get(), frame));
    status = ReadReply(fd.Get()).status;
    if (status != 0) break;
  }
  EXPECT_EQ(status, -ENOSPC);
  EXPECT_GT(stored, 500);
  EXPECT_EQ(Ask(kSock, wire::Op::kSet, "/kept", "yes").status, 0) << "a set that grows nothing still works";
  ASSERT_EQ(Ask(kSock, wire::Op::kDump, "/run/full.xml").status, 0);
  EXPECT_LE(std::filesystem::file_size("/run/full.xml"), std::uintmax_t{64} << 20);
  ASSERT_EQ(Ask(kSock, wire::Op::kReload, "/run/full.xml").status, 0) << "the daemon's own dump reloads";
  // The two nodes beyond the stored values are /fill and /kept; the root is not counted.
  EXPECT_EQ(Stat(kSock, "nodes"), stored + 2);
  ASSERT_EQ(Ask(kSock, wire::Op::kDel, "/fill").status, 0);
  ExpectFreshClientServed();
  if (!kSanitized) {
    long growth = 0;
    for (int i = 0; i < 100; ++i) {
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

// 255 bytes is the longest file name Linux file systems commonly take. A temporary name made by
// lengthening the target's would go past that although the target itself is valid, so the long
// names must dump and reload as well.
TEST_P(HostileDumpName, WorksUpToTheLongestFileName) {
  const DumpName& d = GetParam();
  const std::string path = "/run/" + std::string(d.length, 'd');
  EXPECT_EQ(Ask(kSock, wire::Op::kDump, path).status, d.status);
  if (d.status == 0) {
    EXPECT_EQ(Ask(kSock, wire::Op::kReload, path).status, 0);
  }
  ExpectFreshClientServed();
  std::size_t left = 0;
  // Adds one for each name in /run that starts with a dot. The dumps themselves are named with the
  // letter d only and do not count.
  for (const auto& entry : std::filesystem::directory_iterator("/run")) left += entry.path().filename().string()[0] == '.';
  EXPECT_EQ(left, 0u) << "a temporary file was left behind";
}

INSTANTIATE_TEST_SUITE_P(Names, HostileDumpName,
                         ::testing::Values(DumpName{"249 bytes", 249, 0}, DumpName{"255 bytes", 255, 0},
                                           DumpName{"256 bytes", 256, -ENAMETOOLONG}),
                         TestName<DumpName>);

// `unit` repeated to about `size` bytes inside the root element.
std::string Repeated(std::string_view head, std::string_view unit, std::size_t size, std::string_view tail = {}) {
  // The head counts towards size, and the loop passes size by less than one unit. With "x<?a?>", 6
  // bytes long, and 16 MiB this makes 2,796,202 units, each a separate piece of text.
  std::string xml = "<cfg>" + std::string(head);
  xml.reserve(size + 64);
  while (xml.size() < size) xml += unit;
  return xml + std::string(tail) + "</cfg>\n";
}

// Elements nested just within the element limit, each with a piece of text.
std::string DeepText(std::size_t levels) {
  // All start tags come before the first end tag, so every element is open at once at the deepest
  // point. 600000 levels take 8 bytes each, 4,800,012 bytes with the root's tags and the newline.
  std::string xml = "<cfg>";
  for (std::size_t i = 0; i < levels; ++i) xml += "<a>x";
  for (std::size_t i = 0; i < levels; ++i) xml += "</a>";
  return xml + "</cfg>\n";
}

// What a small file makes the parser allocate: the reload is refused and
// the daemon's peak stays within 4 times the file and 32 MiB.
struct CostlyFile {
  const char* what;
  // Gives the text and not a path, unlike HostileFile, because the test needs the length to work
  // out the memory bound.
  std::function<std::string()> make;  // the document
  int status;
};

class HostileReloadPeak : public Hostile, public ::testing::WithParamInterface<CostlyFile> {};

TEST_P(HostileReloadPeak, RefusedWithinFourTimesTheFile) {
  const CostlyFile& f = GetParam();
  const std::string xml = f.make();
  WriteFile("/run/costly.xml", xml);
  const RawReply reply = Ask(kSock, wire::Op::kReload, "/run/costly.xml");
  ASSERT_TRUE(reply.ok);
  EXPECT_EQ(reply.status, f.status) << reply.payload;
  EXPECT_FALSE(reply.payload.empty()) << "no reason given";
  ExpectFreshClientServed();
  if (!kSanitized) {
    // For the deep text of 4,800,012 bytes this is 18,750 KiB for four times the file plus 32,768
    // KiB, 51,518 KiB in all. The fixed part covers what the daemon uses whatever the file's size.
    const long bound_kib = static_cast<long>(4 * xml.size() / 1024) + (32 << 10);
    EXPECT_LE(PeakKiB(pid_), bound_kib) << "peak KiB for a file of " << xml.size() / 1024 << " KiB";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, HostileReloadPeak,
    ::testing::Values(
        CostlyFile{"text split by processing instructions", [] { return Repeated("", "x<?a?>", 16 << 20); }, -EFBIG},
        CostlyFile{"text split by comments", [] { return Repeated("", "x<!---->", 16 << 20); }, -EFBIG},
        CostlyFile{"attributes", [] { return Repeated("<a", " b=''", 16 << 20, "/>"); }, -EFBIG},
        CostlyFile{"deep text", [] { return DeepText(600000); }, -EIO},
        CostlyFile{"an 8 MiB text", [] { return Repeated("<a>", "x", 8 << 20, "</a>"); }, -EMSGSIZE},
        CostlyFile{"an 8 MiB value attribute", [] { return Repeated("<a value=\"", "x", 8 << 20, "\"><b/></a>"); },
                   -EMSGSIZE},
        CostlyFile{"a path past the longest",
                   [] {
                     const std::string open = "<" + std::string(255, 'n') + ">";
                     const std::string close = "</" + std::string(255, 'n') + ">";
                     std::string xml = "<cfg>";
                     // Each level adds 256 bytes to the path, a slash and a 255-byte name: 16
                     // levels come to 4096 bytes and 17 to 4352. No single name is longer than 255
                     // bytes, so it is the whole path that is too long.
                     for (int i = 0; i < 17; ++i) xml += open;
                     for (int i = 0; i < 17; ++i) xml += close;
                     return xml + "</cfg>\n";
                   },
                   -EMSGSIZE}),
    TestName<CostlyFile>);

// After a refused reload every reply still fits the protocol, and the
// client tool reads the tree that was kept.
TEST_F(Hostile, ClientToolWorksAfterAReloadPastTheValueLimit) {
  WriteFile("/run/long.xml", "<cfg><kept>" + std::string(8 << 20, 'x') + "</kept></cfg>\n");
  EXPECT_EQ(Ask(kSock, wire::Op::kReload, "/run/long.xml").status, -EMSGSIZE);
  int status = -1;
  // Standard error is merged into the output, so a complaint from the tool fails the comparison
  // below and is shown with it.
  const std::string out = sandbox::Run("cfgtreectl -s " + kSock + " get /kept 2>&1", &status);
  EXPECT_EQ(sandbox::ExitCode(status), 0) << out;
  EXPECT_EQ(out, "yes\n");
}

// The writer of every reply: a payload past the maximum is never sent.
TEST(ReplyWriter, APayloadPastTheMaximumIsRefused) {
  std::string out;
  // Asks for status 0 with one byte too many. What lands in the buffer must still be a complete,
  // parsable frame, with the status replaced by -EMSGSIZE.
  wire::AppendReply(out, 0, std::string(wire::kMaxValue + 1, 'x'));
  EXPECT_LE(out.size(), wire::kMaxReplyFrame);
  wire::Reply reply;
  std::size_t size = 0;
  ASSERT_EQ(wire::ParseReply(out, &reply, &size), wire::Parse::kOk);
  EXPECT_EQ(reply.status, -EMSGSIZE);
}

// Links on the way to the file: another user's folder holds a link to a
// folder only root may touch.
constexpr uid_t kOtherUser = 65534;
const std::string kGuarded = "/run/rootonly";
const std::string kGuardedFile = kGuarded + "/important";
// Differs from the "yes" the daemon serves, so a reload that got through a link would show in
// /kept.
const std::string kGuardedText = "<cfg><kept>no</kept></cfg>\n";

// Lays out a folder of mode 0700 with one file, a link to it inside a folder of the other user,
// and a second link directly in /run. A failed ASSERT leaves only this function, and the calling
// test goes on.
void PlantLinks() {
  std::filesystem::create_directory(kGuarded);
  ::chmod(kGuarded.c_str(), 0700);
  WriteFile(kGuardedFile, kGuardedText);
  std::filesystem::create_directory("/run/evil");
  ASSERT_EQ(::chown("/run/evil", kOtherUser, kOtherUser), 0);
  std::filesystem::create_directory_symlink(kGuarded, "/run/evil/sub");
  // lchown changes the link itself. chown would follow it and hand the guarded folder to the other
  // user.
  ASSERT_EQ(::lchown("/run/evil/sub", kOtherUser, kOtherUser), 0);
  std::filesystem::create_directory_symlink(kGuarded, "/run/linked");
}

struct LinkedPath {
  const char* what;
  wire::Op op;
  std::string path;
};

class HostileLinkedPath : public Hostile, public ::testing::WithParamInterface<LinkedPath> {};

// A dump that followed the link would replace the guarded file or leave a temporary one beside it;
// the text comparison catches the first and the entry count the second.
TEST_P(HostileLinkedPath, IsRefusedAndTheFolderBehindUntouched) {
  const LinkedPath& l = GetParam();
  PlantLinks();
  const RawReply reply = Ask(kSock, l.op, l.path);
  ASSERT_TRUE(reply.ok);
  EXPECT_EQ(reply.status, -ELOOP) << reply.payload;
  EXPECT_EQ(sandbox::ReadFile(kGuardedFile), kGuardedText);
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(kGuarded)) ++entries;
  EXPECT_EQ(entries, 1u) << "a file was left in the folder behind the link";
  ExpectFreshClientServed();  // a reload did not take the file behind the link
}

// In the dot dot case the kernel takes ".." from the link's target, so /run/evil/sub/.. is /run
// and the path ends at the guarded file. Shortening the path as text would give /run/evil/rootonly
// instead, which does not exist, and would hide the link.
INSTANTIATE_TEST_SUITE_P(
    Links, HostileLinkedPath,
    ::testing::Values(LinkedPath{"dump through another user's link", wire::Op::kDump, "/run/evil/sub/important"},
                      LinkedPath{"dump through a link at the top", wire::Op::kDump, "/run/linked/important"},
                      LinkedPath{"dump through a link then dot dot", wire::Op::kDump,
                                 "/run/evil/sub/../rootonly/important"},
                      LinkedPath{"reload through another user's link", wire::Op::kReload,
                                 "/run/evil/sub/important"},
                      LinkedPath{"reload through a link at the top", wire::Op::kReload, "/run/linked/important"}),
    TestName<LinkedPath>);

// The walk a kernel without openat2 gets.
TEST(OpenDirectoryByComponents, RefusesALinkAtAnyComponent) {
  // This test has no fixture, so it clears the sandbox itself before planting the links.
  sandbox::Reset();
  PlantLinks();
  struct Case {
    std::string dir;
    int rc;
  };
  // The case ending in "/." matters because the link is then no longer the last component, and a
  // check of the last one alone would miss it.
  for (const Case& c : {Case{"/run/evil/sub", -ELOOP}, Case{"/run/linked", -ELOOP}, Case{"/run/evil/sub/.", -ELOOP},
                        Case{"/run/evil", 0}, Case{kGuarded, 0}, Case{"/run/evil/none", -ENOENT},
                        Case{kGuardedFile, -ENOTDIR}}) {
    // A new descriptor for each case, so one opened earlier cannot pass for the result of a
    // refused path.
    UniqueFd fd;
    EXPECT_EQ(OpenDirectoryByComponents(c.dir, &fd), c.rc) << c.dir;
    EXPECT_EQ(static_cast<bool>(fd), c.rc == 0) << c.dir;
  }
}

}  // namespace
}  // namespace wto::test::platform
