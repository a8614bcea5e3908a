// cfgtree -d and cfgtreectl --wait: what a script that starts a daemon and
// uses it next relies on.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "sandbox.hpp"
#include "test_helpers.hpp"

namespace wto::test {
namespace {

namespace sandbox = wto::sandbox;

struct Result {
  int code;
  std::string out;
  std::string err;
};

Result Sh(const std::string& command) {
  int status = -1;
  const std::string out = sandbox::Run("(" + command + ") 2>/run/detach.err", &status);
  return {sandbox::ExitCode(status), out, sandbox::Run("cat /run/detach.err")};
}

class Detach : public ::testing::Test {
 protected:
  void SetUp() override { sandbox::Reset(); }
};

TEST_F(Detach, ReturnsOnceTheSocketServes) {
  // Run() reads the command's output to its end: a daemon that kept the
  // caller's stdout would hold it up for ever.
  const Result r = Sh("cfgtree -d -n t -s /run/d.sock && cfgtreectl -s /run/d.sock set /k v");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Sh("cfgtreectl -s /run/d.sock get /").code, 0) << "serving";
  const pid_t daemon = sandbox::DaemonPid("/run/d.sock");
  ASSERT_GT(daemon, 0);
  EXPECT_EQ(::kill(daemon, 0), 0) << "the daemon lives on after the command returned";
  EXPECT_EQ(::getsid(daemon), daemon) << "in a session of its own";
  EXPECT_EQ(Sh("cfgtreectl -s /run/d.sock get /k").out, "v\n");
}

TEST_F(Detach, SecondDaemonForTheSameSocketExitsZero) {
  ASSERT_EQ(Sh("cfgtree -d -n t -s /run/d.sock").code, 0);
  const pid_t first = sandbox::DaemonPid("/run/d.sock");
  const Result again = Sh("cfgtree -d -n t -s /run/d.sock");
  EXPECT_EQ(again.code, 0);
  EXPECT_NE(again.err.find("already served"), std::string::npos) << again.err;
  EXPECT_EQ(sandbox::DaemonPid("/run/d.sock"), first);
}

TEST_F(Detach, CannotServeExitsNonZeroWithTheReason) {
  const Result r = Sh("cfgtree -d -n t -s /run/no-such-dir/d.sock");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("directory of /run/no-such-dir/d.sock: No such file or directory"), std::string::npos)
      << r.err;
  EXPECT_EQ(sandbox::CountProcesses("cfgtree"), 0) << "nothing left behind";
}

TEST_F(Detach, NoPipeToTheChildExitsOneWithTheReason) {
  // Room for four descriptors, with 3 free: the loader opens one at a time
  // there, and once the daemon has closed what it inherited, 0-2 leave room
  // for one end of the pipe only.
  const Result r = Sh("exec 3>&- && ulimit -n 4 && exec cfgtree -d -n t -s /run/d.sock");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, std::string("cfgtree: pipe: ") + std::strerror(EMFILE) + "\n");
  EXPECT_EQ(sandbox::CountProcesses("cfgtree"), 0) << "nothing left behind";
}

struct WaitCase {
  const char* what;
  std::string before;  // shell commands run first
  std::string args;
  int code;
  std::string err;  // a part of standard error; "" for none
};

class Wait : public ::testing::TestWithParam<WaitCase> {
 protected:
  void SetUp() override { sandbox::Reset(); }
};

TEST_P(Wait, ExitsAsTheDaemonAnswers) {
  const WaitCase& c = GetParam();
  const auto start = std::chrono::steady_clock::now();
  const Result r = Sh(c.before + "cfgtreectl " + c.args);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.code, c.code) << r.err;
  if (c.err.empty()) {
    EXPECT_EQ(r.err, "");
  } else {
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
  // Every wait below is 60 s unless it is meant to run out: returning well
  // before shows the answer (or the hopeless path) ended it, not the clock.
  if (c.args.find("--wait 60") != std::string::npos) {
    EXPECT_LT(took, std::chrono::seconds(30));
  }
}

const std::string kLong = "/run/" + std::string(120, 's');

INSTANTIATE_TEST_SUITE_P(
    Cases, Wait,
    ::testing::Values(
        WaitCase{"ready", "cfgtree -d -n t -s /run/w.sock && ", "-s /run/w.sock --wait 60", 0, ""},
        WaitCase{"comes_up_later", "(sleep 0.3; cfgtree -n t -s /run/w.sock </dev/null >/dev/null 2>&1) & ",
                 "-s /run/w.sock --wait 60 set /k v", 0, ""},
        WaitCase{"then_runs_the_command", "cfgtree -d -n t -s /run/w.sock && cfgtreectl -s /run/w.sock set /k v && ",
                 "-s /run/w.sock --wait 60 get /k", 0, ""},
        WaitCase{"never_ready", "", "-s /run/w.sock --wait 0.2", 1,
                 "cfgtreectl: --wait 0.2: no daemon at /run/w.sock (is it running?)\n"},
        WaitCase{"never_ready_no_command_run", "", "-s /run/w.sock --wait 0 set /k v", 1,
                 "cfgtreectl: --wait 0: no daemon at /run/w.sock (is it running?)\n"},
        WaitCase{"stale_socket", "cfgtree -d -n t -s /run/w.sock && kill -9 $(cat /run/w.sock.pid) && ",
                 "-s /run/w.sock --wait 0.2", 1, "cfgtreectl: --wait 0.2: no daemon at /run/w.sock (is it running?)\n"},
        WaitCase{"missing_directory", "", "-s /run/none/w.sock --wait 60", 1, "its directory does not exist"},
        WaitCase{"path_too_long", "", "-s " + kLong + " --wait 60", 1, "File name too long"},
        WaitCase{"not_a_number", "", "--wait soon", 2,
                 "cfgtreectl: --wait needs a number of seconds from 0 to 86400\nTry 'cfgtreectl --help'.\n"},
        WaitCase{"negative", "", "--wait -1", 2, "--wait needs a number of seconds"},
        WaitCase{"missing_seconds", "", "--wait", 2, "--wait needs a number of seconds"}),
    sandbox::TestName<WaitCase>);

TEST(Version, EveryCommandPrintsIt) {
  for (const std::string program : {"cfgtree", "cfgtreectl"}) {
    const Result r = Sh(program + " --version");
    EXPECT_EQ(r.code, 0) << program;
    EXPECT_EQ(r.out, program + " (libwto) " + WTO_PROJECT_VERSION + "\n");
  }
}

}  // namespace
}  // namespace wto::test
