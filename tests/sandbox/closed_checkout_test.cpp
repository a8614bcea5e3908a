// A checkout in a folder closed to other users (a home under /root, a
// mktemp -d): a daemon the tests start as another uid still starts.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "sandbox.hpp"

namespace wto::test::sandbox {
namespace {

constexpr uid_t kNobody = 65534;

void BecomeNobody() {
  if (::setresgid(kNobody, kNobody, kNobody) != 0 || ::setresuid(kNobody, kNobody, kNobody) != 0) std::_Exit(10);
}

// In this sandbox's mount namespace, puts a mode 0700 folder over the
// build's folder with only bin/ bound back: the build's programs are then
// where they were, but out of reach of every uid but root's.
void CloseTheBuildFolder() {
  const std::filesystem::path bin = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  std::filesystem::create_directories("/run/closed");
  ASSERT_EQ(::mount("tmpfs", "/run/closed", "tmpfs", 0, "mode=0700"), 0);
  std::filesystem::create_directories("/run/closed/bin");
  ASSERT_EQ(::mount(bin.c_str(), "/run/closed/bin", nullptr, MS_BIND, nullptr), 0);
  ASSERT_EQ(::mount("/run/closed", bin.parent_path().c_str(), nullptr, MS_BIND | MS_REC, nullptr), 0);
}

TEST(ClosedCheckout, DaemonOfAnotherUidStarts) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to be another uid";
  CloseTheBuildFolder();
  const pid_t probe = ::fork();
  ASSERT_GE(probe, 0);
  if (probe == 0) {
    BecomeNobody();
    std::_Exit(::access(std::filesystem::read_symlink("/proc/self/exe").c_str(), X_OK) == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(probe, &status, 0), probe);
  ASSERT_EQ(wto::sandbox::ExitCode(status), 1) << "the build's folder is still open to uid 65534";

  std::filesystem::create_directories("/run/nobody");
  ASSERT_EQ(::chown("/run/nobody", kNobody, kNobody), 0);
  const pid_t daemon = wto::sandbox::StartDaemon("cfg", "/run/nobody/closed.sock", BecomeNobody);
  ASSERT_GT(daemon, 0);
  struct stat st{};
  ASSERT_EQ(::stat(("/proc/" + std::to_string(daemon)).c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kNobody);
  wto::sandbox::Kill(daemon, SIGTERM);
}

}  // namespace
}  // namespace wto::test::sandbox
