// cfgtreectl: output and exit codes.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <filesystem>
#include <string>

#include "sandbox.hpp"

namespace {

namespace sandbox = wto::sandbox;
const std::string kSock = "/run/ctl_test.sock";

struct Result {
  int code;
  std::string out;
};

Result Ctl(const std::string& args, bool want_stderr = false) {
  int status = -1;
  const std::string redirect = want_stderr ? " 2>&1 >/dev/null" : " 2>/dev/null";
  std::string out = sandbox::Run("cfgtreectl " + args + redirect, &status);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

class CtlCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    sandbox::Reset();
    sandbox::StartDaemon("cfg", kSock);
  }
};

TEST_F(CtlCommand, SetGetDelPrintAndExit) {
  EXPECT_EQ(Ctl("-s " + kSock + " set /wto/item:1/name 'bob smith'").code, 0);
  const Result got = Ctl("-s " + kSock + " get wto/item:1/name");
  EXPECT_EQ(got.code, 0);
  EXPECT_EQ(got.out, "bob smith\n");
  EXPECT_EQ(Ctl("-s " + kSock + " get /wto").out, "\n");
  EXPECT_EQ(Ctl("-s " + kSock + " del /wto").code, 0);
  const Result missing = Ctl("-s " + kSock + " get /wto/item:1/name", true);
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.out.find("no such node"), std::string::npos) << missing.out;
  EXPECT_EQ(Ctl("-s " + kSock + " get /wto/item:1/name").out, "") << "nothing on stdout";
}

TEST_F(CtlCommand, ErrorsSayWhatWentWrong) {
  const Result bad = Ctl("-s " + kSock + " set /" + std::string(300, 'x') + " v", true);
  EXPECT_EQ(bad.code, 1);
  EXPECT_NE(bad.out.find("Invalid argument"), std::string::npos) << bad.out;
  const Result gone = Ctl("-s /run/nobody.sock set /a v", true);
  EXPECT_EQ(gone.code, 1);
  EXPECT_NE(gone.out.find("No such file or directory"), std::string::npos) << gone.out;
  const Result reload = Ctl("-s " + kSock + " reload /run/no-such-file.xml", true);
  EXPECT_EQ(reload.code, 1);
  EXPECT_NE(reload.out.find("reload"), std::string::npos) << reload.out;
}

TEST_F(CtlCommand, DumpAndReloadRelativeToTheShellsDirectory) {
  std::filesystem::create_directories("/run/ctl-dir");
  EXPECT_EQ(Ctl("-s " + kSock + " set /k v").code, 0);
  int status = -1;
  sandbox::Run("cd /run/ctl-dir && cfgtreectl -s " + kSock + " dump t.xml", &status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(std::filesystem::exists("/run/ctl-dir/t.xml"));
  EXPECT_EQ(Ctl("-s " + kSock + " del /").code, 0);
  sandbox::Run("cd /run/ctl-dir && cfgtreectl -s " + kSock + " reload t.xml", &status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Ctl("-s " + kSock + " get /k").out, "v\n");
}

TEST_F(CtlCommand, DefaultIsThePlatformSocket) {
  sandbox::StartDaemon("platform", "/var/run/cfgtree_sock");
  EXPECT_EQ(Ctl("set /wto/timeout 30").code, 0);
  EXPECT_EQ(Ctl("get /wto/timeout").out, "30\n");
  EXPECT_EQ(Ctl("-s " + kSock + " get /wto/timeout").code, 1) << "a different tree";
}

TEST(CtlUsage, ExitTwoAndHelpListsCommands) {
  for (const char* args : {"", "get", "get /a /b", "set /a", "frob /a", "-s", "dump", "reload a b"}) {
    EXPECT_EQ(Ctl(args).code, 2) << args;
  }
  const Result help = Ctl("--help");
  EXPECT_EQ(help.code, 0);
  for (const char* command : {"get", "set", "del", "dump", "reload"}) {
    EXPECT_NE(help.out.find(command), std::string::npos) << command;
  }
}

}  // namespace
