// The sandbox's own /dev: the devices programs expect and nothing else of
// the machine's, and nothing made there reaches the machine's /dev.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "nested_sandbox.hpp"
#include "test_helpers.hpp"

namespace wto::test::sandbox {
namespace {

// Compared with the type statfs reports, to tell a mounted devpts from a plain folder named pts.
constexpr long kDevptsMagic = 0x1cd1;

struct Device {
  const char* what;
  unsigned major;
  unsigned minor;
};

class PrivateDevDevice : public ::testing::TestWithParam<Device> {};

// The name alone proves little: an ordinary file called null would pass a mere existence check.
// The major and minor numbers show which kernel device answers.
TEST_P(PrivateDevDevice, IsTheMachinesCharacterDevice) {
  const Device& d = GetParam();
  struct stat st{};
  ASSERT_EQ(::stat((std::string("/dev/") + d.what).c_str(), &st), 0) << d.what;
  EXPECT_TRUE(S_ISCHR(st.st_mode)) << d.what;
  EXPECT_EQ(::major(st.st_rdev), d.major) << d.what;
  EXPECT_EQ(::minor(st.st_rdev), d.minor) << d.what;
}

INSTANTIATE_TEST_SUITE_P(Devices, PrivateDevDevice,
                         ::testing::Values(Device{"null", 1, 3}, Device{"zero", 1, 5}, Device{"full", 1, 7},
                                           Device{"random", 1, 8}, Device{"urandom", 1, 9},
                                           Device{"tty", 5, 0}),
                         wto::sandbox::TestName<Device>);

TEST(PrivateDev, HoldsOnlyTheDevicesProgramsExpect) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator("/dev")) names.insert(entry.path().filename());
  // Comparing whole sets fails for a missing entry as well as for an extra one. Links count under
  // their own names, wherever they point.
  const std::set<std::string> expected = {"null", "zero", "full", "random", "urandom", "tty", "ptmx",
                                          "pts",  "shm",  "fd",   "stdin",  "stdout",  "stderr"};
  EXPECT_EQ(names, expected);
}

TEST(PrivateDev, DevicesWorkAndTerminalsAreThere) {
  // The first byte starts as 1, so a buffer the read left alone cannot pass for zeros.
  char bytes[16] = {1};
  const int zero = ::open("/dev/zero", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(zero, 0);
  EXPECT_EQ(::read(zero, bytes, sizeof bytes), static_cast<ssize_t>(sizeof bytes));
  ::close(zero);
  EXPECT_EQ(std::string(bytes, sizeof bytes), std::string(sizeof bytes, '\0'));

  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  EXPECT_EQ(::write(full, "x", 1), -1);
  // Checked before the close, which could overwrite errno.
  EXPECT_EQ(errno, ENOSPC);
  ::close(full);

  struct statfs pts{};
  ASSERT_EQ(::statfs("/dev/pts", &pts), 0);
  EXPECT_EQ(pts.f_type, kDevptsMagic);
  // The link is relative, so it leads to the ptmx of the devpts mounted beside it, and new
  // terminals appear in that same /dev/pts.
  EXPECT_EQ(std::filesystem::read_symlink("/dev/ptmx"), "pts/ptmx");
  struct stat shm{};
  ASSERT_EQ(::stat("/dev/shm", &shm), 0);
  // Every user may create files here, and the sticky bit stops users from removing each other's.
  EXPECT_EQ(shm.st_mode & 07777, 01777u);
}

// A program that needs a terminal (login, a PAM conversation) gets one.
TEST(PrivateDev, OpensAPseudoTerminal) {
  // O_NOCTTY keeps the terminal from becoming the controlling one of the test process. grantpt and
  // unlockpt have to come before the other end is opened.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0) << std::strerror(errno);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string name = ::ptsname(master);
  EXPECT_EQ(name.rfind("/dev/pts/", 0), 0u) << name;
  const int slave = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(slave, 0) << name << ": " << std::strerror(errno);
  ASSERT_EQ(::write(slave, "ok\n", 3), 3);
  char got[8] = {};
  EXPECT_GT(::read(master, got, sizeof got), 0);
  // Only the two letters are compared, since a terminal by default turns the newline into a
  // carriage return and a newline on its way to the master.
  EXPECT_EQ(std::string(got, 2), "ok");
  ::close(slave);
  ::close(master);
}

// What a sandbox makes in its /dev is not seen from the /dev around it
// (here this test's own sandbox, standing for the machine).
TEST(PrivateDev, WhatASandboxMakesThereStaysInside) {
  const std::string made = "/dev/wto-made-inside";
  // The echo runs only if the file was really there inside, so its absence outside cannot come
  // from a touch that failed.
  NestedSandbox inside({"sh", "-c", "touch " + made + " && test -f " + made + " && echo made"});
  EXPECT_EQ(inside.ReadLine(), "made");
  EXPECT_EQ(inside.Wait(), 0);
  EXPECT_NE(::access(made.c_str(), F_OK), 0) << made << " appeared outside the sandbox that made it";
  ::unlink(made.c_str());
}

}  // namespace
}  // namespace wto::test::sandbox
