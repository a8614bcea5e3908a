// A stop signal sent to the wto-sandbox process (what `./run demo`,
// `./run webadmin` and `./run stress` exec) ends the whole tree: the
// sandbox, the command and every daemon started inside. So does the
// sandbox process's own death by SIGKILL.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <unistd.h>

#include "nested_sandbox.hpp"
#include "test_helpers.hpp"

namespace wto::test::sandbox {
namespace {

constexpr const char* kMark = "WTO_STOP_TEST_TREE";

// How many live processes carry `mark` in their environment: every process
// of the tree started below inherits it, daemons included (a zombie's
// environment reads empty).
int CountMarked(const std::string& mark) {
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string environ = wto::sandbox::ReadFile(entry.path() / "environ");
    n += environ.find(mark + '\0') != std::string::npos;
  }
  return n;
}

// Polls until `want` processes carry `mark` or 10 s have passed (ample for
// a start or a kill, and short enough that eight failing rows end within
// the test's timeout); returns the last count.
int WaitForMarked(const std::string& mark, int want) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int n = CountMarked(mark);
  while (n != want && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    n = CountMarked(mark);
  }
  return n;
}

// The shapes of the trees ./run starts: a shell that started both daemons
// and waits (demo), and a shell that exec'd its server (webadmin).
constexpr const char* kDaemons =
    "cfgtree -d -n system -s /var/run/cfgtree_sock && cfgtree -d -n wto -s /var/run/cfgtree_sock_wto && echo ready; ";

struct Stop {
  const char* what;
  int sig;
  const char* then;  // what the command does once its daemons serve
};

class StopSignal : public ::testing::TestWithParam<Stop> {};

TEST_P(StopSignal, EndsTheWholeTree) {
  const Stop& s = GetParam();
  const std::string mark = std::string(kMark) + "=" + std::to_string(::getpid()) + "." + s.what;
  ::setenv(kMark, mark.substr(mark.find('=') + 1).c_str(), 1);
  NestedSandbox tree({"bash", "-c", std::string(kDaemons) + s.then});
  ::unsetenv(kMark);
  ASSERT_EQ(tree.ReadLine(), "ready");
  // wto-sandbox, its init, the command, two daemons (a process in the
  // middle of its exec may read as unmarked for a moment).
  ASSERT_EQ(WaitForMarked(mark, 5), 5);

  ASSERT_EQ(::kill(tree.Pid(), s.sig), 0);
  EXPECT_EQ(tree.Wait(), 128 + s.sig);
  // The daemons end a moment after the sandbox process.
  EXPECT_EQ(WaitForMarked(mark, 0), 0) << "processes of the tree outlived " << strsignal(s.sig);
}

INSTANTIATE_TEST_SUITE_P(
    Trees, StopSignal,
    ::testing::Values(Stop{"term_shell_waits", SIGTERM, "read line"}, Stop{"int_shell_waits", SIGINT, "read line"},
                      Stop{"hup_shell_waits", SIGHUP, "read line"}, Stop{"kill_shell_waits", SIGKILL, "read line"},
                      Stop{"term_server_execd", SIGTERM, "exec cat"}, Stop{"int_server_execd", SIGINT, "exec cat"},
                      Stop{"hup_server_execd", SIGHUP, "exec cat"}, Stop{"kill_server_execd", SIGKILL, "exec cat"}),
    wto::sandbox::TestName<Stop>);

}  // namespace
}  // namespace wto::test::sandbox
