// wtoctl passwd NAME with the password on standard input.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "passwd_command.hpp"
#include "reference_digest.hpp"
#include "sandbox.hpp"
#include "shadow_fixture.hpp"

namespace wto::test {
namespace {

const std::string kDigestPassword = wto::test::PasswordOf(67, 'k');

class PasswdCommandTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    wto::sandbox::BindFile(wto::test::ShadowLine("alice", wto::test::CryptHash("$6$", "alice secret")) +
                               wto::test::ShadowLine("bob", wto::test::ReferenceStoredHash(kDigestPassword)),
                           "/etc/shadow");
  }

  // Runs the command with `input` as standard input; returns its status and
  // sets `output` to what it printed.
  int Run(std::vector<std::string> args, const std::string& input, std::string& output) {
    int pipe_fds[2];
    EXPECT_EQ(pipe(pipe_fds), 0);
    EXPECT_EQ(write(pipe_fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    close(pipe_fds[1]);
    const int saved_stdin = dup(STDIN_FILENO);
    dup2(pipe_fds[0], STDIN_FILENO);
    close(pipe_fds[0]);
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    testing::internal::CaptureStdout();
    const int status = wtoctl::RunPasswd(static_cast<int>(args.size()), argv.data());
    output = testing::internal::GetCapturedStdout();
    dup2(saved_stdin, STDIN_FILENO);
    close(saved_stdin);
    return status;
  }
};

TEST_F(PasswdCommandTest, Table) {
  const struct {
    const char* label;
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string output;
  } cases[] = {
      {"match", {"passwd", "alice"}, "alice secret\n", 0, "alice: password matches\n"},
      {"match without a newline", {"passwd", "alice"}, "alice secret", 0, "alice: password matches\n"},
      {"first line only", {"passwd", "alice"}, "alice secret\nmore\n", 0, "alice: password matches\n"},
      {"no match", {"passwd", "alice"}, "alice secreT\n", 1, "alice: password does not match\n"},
      {"carriage return kept", {"passwd", "alice"}, "alice secret\r\n", 1, "alice: password does not match\n"},
      {"empty input", {"passwd", "alice"}, "", 1, "alice: password does not match\n"},
      {"unknown user", {"passwd", "carol"}, "alice secret\n", 1, "carol: password does not match\n"},
      {"digest user", {"passwd", "bob"}, kDigestPassword + "\n", 0, "bob: password matches\n"},
      {"511 characters", {"passwd", "bob"}, kDigestPassword + std::string(444, 'z') + "\n", 0,
       "bob: password matches\n"},
      // Not cut to a prefix that would match.
      {"512 characters", {"passwd", "bob"}, kDigestPassword + std::string(445, 'z') + "\n", 1,
       "bob: password does not match\n"},
      {"far too long", {"passwd", "bob"}, kDigestPassword + std::string(2000, 'z') + "\n", 1,
       "bob: password does not match\n"},
      {"no name", {"passwd"}, "alice secret\n", 2, ""},
      {"empty name", {"passwd", ""}, "alice secret\n", 2, ""},
      {"two names", {"passwd", "alice", "bob"}, "alice secret\n", 2, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::string output;
    EXPECT_EQ(Run(c.args, c.input, output), c.status);
    EXPECT_EQ(output, c.output);
  }
}

// The same through the shipped tool, as a shell user runs it.
TEST_F(PasswdCommandTest, ThroughWtoctl) {
  const struct {
    std::string command;
    int status;
    std::string output;
  } cases[] = {
      {"printf 'alice secret\\n' | wtoctl passwd alice", 0, "alice: password matches\n"},
      {"printf 'alice secreT\\n' | wtoctl passwd alice", 1, "alice: password does not match\n"},
      {"wtoctl passwd alice </dev/null", 1, "alice: password does not match\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    int status = -1;
    EXPECT_EQ(wto::sandbox::Run(c.command, &status), c.output);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.status);
  }
  int status = -1;
  wto::sandbox::Run("wtoctl passwd </dev/null 2>/dev/null", &status);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 1) << "usage error";
}

}  // namespace
}  // namespace wto::test
