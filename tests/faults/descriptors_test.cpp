// A caller that closes every descriptor (as a daemon does when it
// detaches) and is then given the library's old numbers for files of its
// own: the library must notice its sockets are gone, leave the caller's
// files alone (open, and not a byte written or read) and connect anew.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>

#include <functional>

#include "fault_helpers.hpp"
#include "tree_fixture.hpp"

namespace wto::test {
namespace {

constexpr int kBorrowed = 12;  // more than the library holds

struct Borrower {
  const char* what;
  // Opens one descriptor of the caller's on the lowest free number.
  std::function<int(int i)> open;
  // True when it is still open, untouched by anyone but us.
  std::function<bool(int fd, int i)> untouched;
};

const std::vector<Borrower>& Borrowers() {
  static const std::vector<Borrower> cases = {
      {"files",
       [](int i) {
         const int fd = ::open(("/run/borrowed" + std::to_string(i)).c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
         return fd >= 0 && ::write(fd, "mine", 4) == 4 ? fd : -1;
       },
       [](int fd, int i) {
         struct stat by_fd{};
         struct stat by_name{};
         char text[16] = {};
         return ::fstat(fd, &by_fd) == 0 && ::stat(("/run/borrowed" + std::to_string(i)).c_str(), &by_name) == 0 &&
                by_fd.st_ino == by_name.st_ino && by_name.st_size == 4 && ::pread(fd, text, sizeof text, 0) == 4 &&
                std::string(text) == "mine" && ::lseek(fd, 0, SEEK_CUR) == 4;
       }},
      {"pipes read back here",
       [](int) {
         int ends[2];
         if (::pipe(ends) != 0) return -1;
         // Keep the read end on the lower number, the write end above.
         return ends[0];
       },
       [](int fd, int) {
         pollfd p{fd, POLLIN, 0};
         return ::fcntl(fd, F_GETFD) != -1 && ::poll(&p, 1, 0) == 0;
       }},
  };
  return cases;
}

using BorrowedDescriptorTest = TreeTest;

TEST_F(BorrowedDescriptorTest, TheCallersNewFilesStayItsOwn) {
  for (const auto& c : Borrowers()) {
    SCOPED_TRACE(c.what);
    wto_delAllTime();
    const pid_t child = ::fork();
    if (child == 0) {
      // The library's connections are made: the probe, both trees.
      wto_setTime("alice", "10.0.0.1");
      if (wto_chkTime("alice", "10.0.0.1") != WTO_ACTIVE) std::_Exit(10);
      for (int fd = 3; fd < 1024; ++fd) ::close(fd);
      std::vector<int> mine;
      mine.reserve(kBorrowed);
      for (int i = 0; i < kBorrowed; ++i) mine.push_back(c.open(i));
      for (int fd : mine) {
        if (fd < 0) std::_Exit(11);
      }
      int failures = 0;
      wto_setTime("bob", "10.0.0.2");
      failures += wto_chkTime("alice", "10.0.0.1") != WTO_ACTIVE;
      failures += wto_getTime("bob", "10.0.0.2") < 0;
      failures += init_xml_daemon() != 0;
      failures += xml_get_int(WTO_IDLE_SETTING) != 5;
      wto_delTime("alice");
      for (int i = 0; i < kBorrowed; ++i) failures += c.untouched(mine[static_cast<std::size_t>(i)], i) ? 0 : 100;
      std::_Exit(failures > 99 ? 99 : failures);
    }
    EXPECT_EQ(WaitBounded(child, std::chrono::seconds(20)), 0)
        << "1..98: results wrong after the close; 99: a caller's descriptor was written, read or closed";
    EXPECT_EQ(StoredNames(), std::vector<std::string>{"bob"});
  }
}

}  // namespace
}  // namespace wto::test
