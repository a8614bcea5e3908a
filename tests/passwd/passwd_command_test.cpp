// wtoctl passwd NAME with the password on standard input.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "passwd_command.hpp"
#include "reference_digest.hpp"
#include "sandbox.hpp"
#include "shadow_fixture.hpp"

namespace wto::test {
namespace {

// Byte 66, the last of these 67, is also the last one the digest reads. Characters appended to
// this password therefore leave its hash unchanged, which the long-input cases below depend on.
const std::string kDigestPassword = wto::test::PasswordOf(67, 'k');

class PasswdCommandTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    wto::sandbox::BindFile(wto::test::ShadowLine("alice", wto::test::CryptHash("$6$", "alice secret")) +
                               wto::test::ShadowLine("bob", wto::test::ReferenceStoredHash(kDigestPassword)),
                           "/etc/shadow");
  }

  // Runs the command for `name` with `input` as standard input; returns its
  // status and sets `output` to what it printed.
  int Run(const std::string& name, const std::string& input, std::string& output) {
    int pipe_fds[2];
    EXPECT_EQ(pipe(pipe_fds), 0);
    // The whole input is written before anything reads it, so it has to fit in the pipe's buffer
    // or write would block for good. The longest case is 67 + 2000 + 1 = 2068 bytes.
    EXPECT_EQ(write(pipe_fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    // With the write end still open, a reader would not see the end of input, and the cases
    // without a newline could wait forever.
    close(pipe_fds[1]);
    // The command runs inside the test process, so the process's own standard input is kept aside
    // here and put back after the call.
    const int saved_stdin = dup(STDIN_FILENO);
    dup2(pipe_fds[0], STDIN_FILENO);
    close(pipe_fds[0]);
    testing::internal::CaptureStdout();
    const int status = wtoctl::RunPasswd(name.c_str());
    output = testing::internal::GetCapturedStdout();
    dup2(saved_stdin, STDIN_FILENO);
    close(saved_stdin);
    return status;
  }
};

// The length limit lies between two cases: 67 + 444 = 511 characters match, while 67 + 445 = 512
// do not, although the digest of the longer input would equal bob's hash too.
TEST_F(PasswdCommandTest, Table) {
  const struct {
    const char* label;
    std::string name;
    std::string input;
    int status;
    std::string output;
  } cases[] = {
      {"match", "alice", "alice secret\n", 0, "alice: password matches\n"},
      {"match without a newline", "alice", "alice secret", 0, "alice: password matches\n"},
      {"first line only", "alice", "alice secret\nmore\n", 0, "alice: password matches\n"},
      {"no match", "alice", "alice secreT\n", 1, "alice: password does not match\n"},
      {"carriage return kept", "alice", "alice secret\r\n", 1, "alice: password does not match\n"},
      {"empty input", "alice", "", 1, "alice: password does not match\n"},
      {"unknown user", "carol", "alice secret\n", 1, "carol: password does not match\n"},
      {"digest user", "bob", kDigestPassword + "\n", 0, "bob: password matches\n"},
      {"511 characters", "bob", kDigestPassword + std::string(444, 'z') + "\n", 0,
       "bob: password matches\n"},
      // Not cut to a prefix that would match.
      {"512 characters", "bob", kDigestPassword + std::string(445, 'z') + "\n", 1,
       "bob: password does not match\n"},
      {"far too long", "bob", kDigestPassword + std::string(2000, 'z') + "\n", 1,
       "bob: password does not match\n"},
      {"empty name", "", "alice secret\n", 2, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::string output;
    EXPECT_EQ(Run(c.name, c.input, output), c.status);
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
    // Run returns what the command printed. The status of a pipeline is that of its last command,
    // here wtoctl.
    EXPECT_EQ(wto::sandbox::Run(c.command, &status), c.output);
    EXPECT_EQ(sandbox::ExitCode(status), c.status);
  }
  // No name, or two: usage errors of the command line.
  for (const char* command :
       {"wtoctl passwd </dev/null 2>/dev/null", "wtoctl passwd alice bob </dev/null 2>/dev/null"}) {
    SCOPED_TRACE(command);
    int status = -1;
    // The usage text goes to /dev/null, so only the exit code is checked.
    wto::sandbox::Run(command, &status);
    EXPECT_EQ(sandbox::ExitCode(status), 2) << "usage error";
  }
  int status = -1;
  // A quoted '' is still an argument, unlike no name at all, and gets its own message. 2>&1 brings
  // that message into the compared text.
  EXPECT_EQ(wto::sandbox::Run("wtoctl passwd '' </dev/null 2>&1", &status),
            "wtoctl: a user name cannot be empty: ''\nTry 'wtoctl --help'.\n");
  EXPECT_EQ(sandbox::ExitCode(status), 2);
}

}  // namespace
}  // namespace wto::test
