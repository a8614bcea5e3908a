// Tests against the test build of the private daemon (cfgtree with the fault
// hook, built as faulty-bin/cfgtree): one chosen request of one client
// process is killed, failed or left unanswered. The stored login table is
// restored from a fixture file before each run, and the lock file (with any
// intent record in it) is emptied.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

#include "fault_helpers.hpp"
#include "tree_fixture.hpp"

namespace wto::test {

inline constexpr const char* kFixtureFile = "/run/wto-fixture.xml";

class FaultyDaemonTest : public TreeTest {
 protected:
  void SetUp() override {
    static const bool on_path = [] {
      std::string path = FAULTY_DAEMON_DIR;
      if (const char* old = std::getenv("PATH")) path += std::string(":") + old;
      return ::setenv("PATH", path.c_str(), 1) == 0;
    }();
    ASSERT_TRUE(on_path);
    TreeTest::SetUp();
    ASSERT_EQ(Arm("count", 0, 1), 0);
    ASSERT_EQ(Get("/.fault"), "0") << "the private daemon is not the test build";
  }

 public:
  // See daemon/fault_hook.hpp.
  static int Arm(const std::string& action, long at, pid_t pid) {
    const std::string value = action + " " + std::to_string(at) + " " + std::to_string(pid);
    return cfgtreec_set(kPrivateSocket, 0, "/.fault", value.c_str());
  }
  static long Seen() { return std::stol(Get("/.fault").value_or("-1")); }

  // The current tree becomes the fixture that Restore() brings back.
  static void SaveFixture() { ASSERT_EQ(wto_xml_write_file(kFixtureFile), 0); }
  static void Restore() {
    ASSERT_EQ(wto_xml_read_file(kFixtureFile), 0);
    const int fd = ::open(kLockFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  // Whether the lock file holds an intent record that is not cleared (a
  // cleared one starts with zeroes).
  static bool IntentPending() {
    std::ifstream in(kLockFile, std::ios::binary);
    char magic[4] = {};
    in.read(magic, sizeof magic);
    return in.gcount() > 0 && (magic[0] | magic[1] | magic[2] | magic[3]) != 0;
  }

  // Runs `op` in a child process whose request `at` gets `action`. Returns
  // how the child ended (WaitBounded): op's result (low 8 bits) as its exit
  // code, 128 + signal, or -1 when it did not end in time.
  static int RunChild(const std::function<int()>& op, const std::string& action, long at) {
    int go[2];
    if (::pipe2(go, O_CLOEXEC) != 0) return -1;
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(go[1]);
      char start = 0;
      if (::read(go[0], &start, 1) != 1) std::_Exit(120);
      std::_Exit(op() & 0xff);
    }
    ::close(go[0]);
    EXPECT_EQ(Arm(action, at, child), 0);
    EXPECT_EQ(::write(go[1], "g", 1), 1);
    ::close(go[1]);
    return WaitBounded(child, std::chrono::seconds(30));
  }

  // wto_showAll in another process, its output returned.
  static std::string ListingFromAnotherProcess() {
    const char* file = "/run/wto-listing.txt";
    const pid_t child = ::fork();
    if (child == 0) {
      const int fd = ::open(file, O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0 || ::dup2(fd, 1) < 0) std::_Exit(121);
      wto_showAll();
      std::fflush(stdout);
      std::_Exit(0);
    }
    EXPECT_EQ(WaitBounded(child, std::chrono::seconds(30)), 0);
    return sandbox::ReadFile(file);
  }

  static std::string ListingHere() {
    testing::internal::CaptureStdout();
    wto_showAll();
    return testing::internal::GetCapturedStdout();
  }
};

}  // namespace wto::test
