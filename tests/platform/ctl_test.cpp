// cfgtreectl: output and exit codes.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "cfgtreec.h"
#include "sandbox.hpp"
#include "test_helpers.hpp"

namespace wto::test {
namespace {

namespace sandbox = wto::sandbox;
const std::string kSock = "/run/ctl_test.sock";

struct Result {
  int code;
  std::string out;
};

// The redirection picks which single stream ends up in Result.out. For standard error the order
// matters: " 2>&1 >/dev/null" first points stderr at the captured pipe and then discards stdout,
// while the reverse order would discard both. The args go into a shell command line unescaped, so
// callers quote values with spaces themselves, as in 'bob smith'.
Result Ctl(const std::string& args, bool want_stderr = false) {
  int status = -1;
  const std::string redirect = want_stderr ? " 2>&1 >/dev/null" : " 2>/dev/null";
  std::string out = sandbox::Run("cfgtreectl " + args + redirect, &status);
  return {sandbox::ExitCode(status), out};
}

// Each test starts from a reset sandbox with its own daemon on kSock, so no tree content carries
// over. The root name "cfg" matters: the reload rows in MessagesTable depend on it.
class CtlCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    sandbox::Reset();
    sandbox::StartDaemon("cfg", kSock);
  }
};

TEST_F(CtlCommand, SetGetDelPrintAndExit) {
  EXPECT_EQ(Ctl("-s " + kSock + " set /wto/item:1/name 'bob smith'").code, 0);
  // The path has no leading slash here, yet it must reach the node that was set as
  // /wto/item:1/name.
  const Result got = Ctl("-s " + kSock + " get wto/item:1/name");
  EXPECT_EQ(got.code, 0);
  EXPECT_EQ(got.out, "bob smith\n");
  // Setting the name created /wto on the way, with an empty value. An existing empty node prints a
  // bare newline, which tells it apart from a missing node, where stdout stays empty.
  EXPECT_EQ(Ctl("-s " + kSock + " get /wto").out, "\n");
  // Deleting /wto takes its whole subtree along, which the lookups of the name below rely on.
  EXPECT_EQ(Ctl("-s " + kSock + " del /wto").code, 0);
  const Result missing = Ctl("-s " + kSock + " get /wto/item:1/name", true);
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.out.find("no such node"), std::string::npos) << missing.out;
  // Ctl captures one stream per run, so checking stdout of the failing get takes a second run.
  EXPECT_EQ(Ctl("-s " + kSock + " get /wto/item:1/name").out, "") << "nothing on stdout";
}

TEST_F(CtlCommand, ErrorsSayWhatWentWrong) {
  // This is one segment of 300 bytes, so it breaks the 255-byte segment limit while the whole path
  // is only 301 bytes long.
  const Result bad = Ctl("-s " + kSock + " set /" + std::string(300, 'x') + " v", true);
  EXPECT_EQ(bad.code, 1);
  EXPECT_NE(bad.out.find("segment longer than 255 bytes"), std::string::npos) << bad.out;
  const Result gone = Ctl("-s /run/nobody.sock set /a v", true);
  EXPECT_EQ(gone.code, 1);
  EXPECT_NE(gone.out.find("no daemon at /run/nobody.sock (is it running?)"), std::string::npos) << gone.out;
  const Result reload = Ctl("-s " + kSock + " reload /run/no-such-file.xml", true);
  EXPECT_EQ(reload.code, 1);
  EXPECT_NE(reload.out.find("reload"), std::string::npos) << reload.out;
}

// One row of MessagesTable. The first line is compared exactly, prefix included and without its
// newline.
struct Message {
  std::string args;
  std::string first_line;  // of standard error; "" for none
  int code;
};

// Every failure names its cause in the first line of standard error.
TEST_F(CtlCommand, MessagesTable) {
  std::filesystem::create_directories("/run/ctl-files");
  std::ofstream("/run/ctl-files/mismatch.xml") << "<cfg>\n<a>\n</b>\n</cfg>\n";
  std::ofstream("/run/ctl-files/cp1252.xml") << "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n<cfg/>\n";
  std::ofstream("/run/ctl-files/other-root.xml") << "<other/>\n";
  std::ofstream("/run/ctl-files/good.xml") << "<cfg><k> </k></cfg>\n";
  const std::string s = "-s " + kSock + " ";
  const Message table[] = {
      {"", "cfgtreectl: no command given", 2},
      {"-s", "cfgtreectl: -s needs a socket path", 2},
      {"-s ''", "cfgtreectl: -s needs a socket path", 2},
      {"-x get /a", "cfgtreectl: unknown option '-x'", 2},
      {"frob /a", "cfgtreectl: unknown command 'frob'", 2},
      {"get", "cfgtreectl: get takes 1 argument (PATH), not 0", 2},
      {"set /a", "cfgtreectl: set takes 2 arguments (PATH VALUE), not 1", 2},
      {"reload a b", "cfgtreectl: reload takes 1 argument (FILE), not 2", 2},
      {"-s /run/nobody.sock get /a", "cfgtreectl: get /a: no daemon at /run/nobody.sock (is it running?)", 1},
      {"-s /run/ctl-files/good.xml set /a v",
       "cfgtreectl: set /a: no daemon at /run/ctl-files/good.xml (is it running?)", 1},
      {s + "get /missing", "cfgtreectl: get /missing: no such node", 1},
      {s + "set '' v", "cfgtreectl: set : empty path", 1},
      {s + "set // v", "cfgtreectl: set //: empty segment", 1},
      {s + "set /a//b v", "cfgtreectl: set /a//b: empty segment", 1},
      {s + "get /a/../b", "cfgtreectl: get /a/../b: segment \".\" or \"..\"", 1},
      {s + "del .", "cfgtreectl: del .: segment \".\" or \"..\"", 1},
      {s + "set /v " + std::string(65537, 'v'), "cfgtreectl: set /v: value longer than 65536 bytes", 1},
      {s + "reload /run/ctl-files/mismatch.xml", "cfgtreectl: reload /run/ctl-files/mismatch.xml: line 3: mismatched tag",
       1},
      {s + "reload /run/ctl-files/cp1252.xml",
       "cfgtreectl: reload /run/ctl-files/cp1252.xml: line 1: encoding \"windows-1252\" is not supported (only "
       "UTF-8, UTF-16 and ISO-8859-1)",
       1},
      {s + "reload /run/ctl-files/other-root.xml",
       "cfgtreectl: reload /run/ctl-files/other-root.xml: root element is not <cfg>", 1},
      {s + "reload /run/ctl-files/none.xml", "cfgtreectl: reload /run/ctl-files/none.xml: No such file or directory",
       1},
      {s + "reload /run/ctl-files", "cfgtreectl: reload /run/ctl-files: Is a directory", 1},
      {s + "dump /run/no-dir/t.xml", "cfgtreectl: dump /run/no-dir/t.xml: No such file or directory", 1},
      {s + "reload /run/ctl-files/good.xml", "", 0},
      {s + "get /k", "", 0},
  };
  for (const Message& m : table) {
    const Result r = Ctl(m.args, true);
    EXPECT_EQ(r.code, m.code) << m.args.substr(0, 80);
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), m.first_line) << m.args.substr(0, 80);
  }
  EXPECT_EQ(Ctl(s + "get /k").out, " \n") << "whitespace-only text survives a reload";
}

TEST_F(CtlCommand, DumpAndReloadRelativeToTheShellsDirectory) {
  std::filesystem::create_directories("/run/ctl-dir");
  EXPECT_EQ(Ctl("-s " + kSock + " set /k v").code, 0);
  int status = -1;
  // The cd has to be in the same shell command as the tool. The daemon answers a relative dump
  // name with -EINVAL, so the tool must turn t.xml into a full path from its own working directory
  // before sending it.
  sandbox::Run("cd /run/ctl-dir && cfgtreectl -s " + kSock + " dump t.xml", &status);
  EXPECT_EQ(sandbox::ExitCode(status), 0);
  EXPECT_TRUE(std::filesystem::exists("/run/ctl-dir/t.xml"));
  // Emptying the tree first means that the "v" read at the end can come only from the reloaded
  // file.
  EXPECT_EQ(Ctl("-s " + kSock + " del /").code, 0);
  sandbox::Run("cd /run/ctl-dir && cfgtreectl -s " + kSock + " reload t.xml", &status);
  EXPECT_EQ(sandbox::ExitCode(status), 0);
  EXPECT_EQ(Ctl("-s " + kSock + " get /k").out, "v\n");
}

TEST_F(CtlCommand, DefaultIsThePlatformSocket) {
  // This second daemon runs beside the one from SetUp. The commands without -s must reach it, and
  // the last get shows that the tree on kSock did not receive the value.
  sandbox::StartDaemon("platform", CFGTREEC_PLATFORM_SOCKET);
  EXPECT_EQ(Ctl("set /wto/timeout 30").code, 0);
  EXPECT_EQ(Ctl("get /wto/timeout").out, "30\n");
  EXPECT_EQ(Ctl("-s " + kSock + " get /wto/timeout").code, 1) << "a different tree";
}

// A usage error is one line naming it and the pointer to --help; the help
// lists every option and command.
TEST(CtlUsage, ExitTwoWithOneLineAndHelpListsEverything) {
  const struct {
    const char* args;
    const char* line;
  } cases[] = {
      {"", "no command given"},
      {"get", "get takes 1 argument (PATH), not 0"},
      {"get /a /b", "get takes 1 argument (PATH), not 2"},
      {"set /a", "set takes 2 arguments (PATH VALUE), not 1"},
      {"frob /a", "unknown command 'frob'"},
      {"-s", "-s needs a socket path"},
      {"dump", "dump takes 1 argument (FILE), not 0"},
      {"reload a b", "reload takes 1 argument (FILE), not 2"},
      {"--wait x get /a", "--wait needs a number of seconds from 0 to 86400"},
  };
  for (const auto& c : cases) {
    const Result r = Ctl(c.args, true);
    EXPECT_EQ(r.code, 2) << c.args;
    EXPECT_EQ(r.out, std::string("cfgtreectl: ") + c.line + "\nTry 'cfgtreectl --help'.\n") << c.args;
  }
  for (const char* option : {"--help", "-h"}) {
    const Result help = Ctl(option);
    EXPECT_EQ(help.code, 0);
    for (const char* word : {"-s SOCKET", "--wait SECS", "-h, --help", "--version", "get PATH", "set PATH VALUE",
                             "del PATH", "dump FILE", "reload FILE", CFGTREEC_PLATFORM_SOCKET}) {
      EXPECT_NE(help.out.find(word), std::string::npos) << option << " lacks " << word;
    }
  }
}

}  // namespace
}  // namespace wto::test
