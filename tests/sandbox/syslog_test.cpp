// The test syslog daemon: records sent through syslog(3) by a program in
// the sandbox land in the test's file, and its /dev/log is the sandbox's own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include "nested_sandbox.hpp"
#include "syslog.hpp"
#include "test_helpers.hpp"

namespace wto::test::sandbox {
namespace {

// Sends one record through syslog(3) from a child process; returns its pid.
pid_t LogFromChild(const char* ident, int facility, int priority, const std::string& text) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::openlog(ident, LOG_PID, facility);
    ::syslog(priority, "%s", text.c_str());
    ::closelog();
    std::_Exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

struct Record {
  const char* what;
  int facility;
  int priority;
  const char* shown;  // facility.severity as the file shows it
};

class SyslogRecord : public ::testing::TestWithParam<Record> {
 protected:
  void SetUp() override { log_.Start("/run/syslog-test.log"); }
  void TearDown() override {
    log_.Stop();
    std::filesystem::remove("/run/syslog-test.log");
  }
  wto::sandbox::Syslog log_;
};

TEST_P(SyslogRecord, FromASandboxedProgramLandsInTheFile) {
  const Record& r = GetParam();
  struct stat st{};
  ASSERT_EQ(::stat("/dev/log", &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));

  const std::string text = std::string("record of ") + r.what;
  const pid_t sender = LogFromChild("wto-syslog-test", r.facility, r.priority, text);
  const auto line = log_.WaitFor(text);
  ASSERT_TRUE(line.has_value()) << "no record in " << log_.File();
  EXPECT_NE(line->find(std::string(r.shown) + " wto-syslog-test[" + std::to_string(sender) + "]: " + text),
            std::string::npos)
      << *line;
}

INSTANTIATE_TEST_SUITE_P(
    Facilities, SyslogRecord,
    ::testing::Values(Record{"authpriv_notice", LOG_AUTHPRIV, LOG_NOTICE, "authpriv.notice"},
                      Record{"authpriv_warning", LOG_AUTHPRIV, LOG_WARNING, "authpriv.warning"},
                      Record{"auth_err", LOG_AUTH, LOG_ERR, "auth.err"},
                      Record{"user_info", LOG_USER, LOG_INFO, "user.info"}),
    wto::sandbox::TestName<Record>);

TEST(Syslog, StopKeepsEveryRecordAndRemovesTheSocket) {
  wto::sandbox::Syslog log;
  log.Start("/run/syslog-stop.log");
  for (int i = 0; i < 500; ++i) LogFromChild("wto-syslog-burst", LOG_AUTHPRIV, LOG_INFO, "burst " + std::to_string(i));
  log.Stop();
  int burst = 0;
  for (const std::string& line : log.Lines()) burst += line.find("wto-syslog-burst[") != std::string::npos;
  EXPECT_EQ(burst, 500);
  EXPECT_NE(::access("/dev/log", F_OK), 0);
  std::filesystem::remove("/run/syslog-stop.log");
}

// The fixture's command in a sandbox of its own: its records reach the
// named file while the /dev around that sandbox gets no log socket.
TEST(Syslog, CommandInAnotherSandboxLeavesThisDevWithoutALogSocket) {
  ASSERT_NE(::access("/dev/log", F_OK), 0) << "a log socket is there before the test";
  char dir[] = "/tmp/wto-syslog-test.XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string file = std::string(dir) + "/records";
  {
    NestedSandbox inside({"wto-syslog-fixture", file});
    ASSERT_EQ(inside.ReadLine(), "ready");
    EXPECT_NE(::access("/dev/log", F_OK), 0) << "the other sandbox's /dev/log appeared here";
    EXPECT_NE(wto::sandbox::ReadFile(file).find("authpriv.info wto-syslog-fixture["), std::string::npos);
    inside.CloseInput();
    EXPECT_EQ(inside.Wait(), 0);
  }
  EXPECT_NE(::access("/dev/log", F_OK), 0);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace wto::test::sandbox
