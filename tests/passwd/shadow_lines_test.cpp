// check_passwd over shadow(5) lines as they are written by hand and by the
// system's own tools (useradd, chpasswd, chage, passwd in a scratch root),
// bound over /etc/shadow: right and wrong password for each.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sandbox.hpp"
#include "shadow_fixture.hpp"
#include "wto.h"

namespace wto::test {
namespace {

using wto::test::CryptHash;

// Over the reader's largest line buffer (1 MiB).
const std::string kHugeField(std::size_t{3} << 19, 'z');

std::string HandWrittenLines() {
  std::string file;
  // Aging fields left empty, as chage -d -1, chage -m -1 and a bare
  // entry have them.
  file += "nolastchg:" + CryptHash("$6$", "nolastchg pw") + "::0:99999:7:::\n";
  file += "nomin:" + CryptHash("$6$", "nomin pw") + ":19000::99999:7:::\n";
  file += "noaging:" + CryptHash("$6$", "noaging pw") + ":::::::\n";
  // The short form of old files: no warn, inactive, expire or flag field.
  file += "fivefields:" + CryptHash("$6$", "fivefields pw") + ":19000:0:99999\n";
  file += "  blanks:" + CryptHash("$1$", "blanks pw") + ":19000:0:99999:7:::\n";
  file += "# comment:" + CryptHash("$1$", "comment pw") + ":19000:0:99999:7:::\n";
  // Garbage in a numeric field: the line is not an entry.
  file += "badmax:" + CryptHash("$1$", "badmax pw") + ":19000:0:9x:7:::\n";
  file += "badexpire:" + CryptHash("$1$", "badexpire pw") + ":19000:0:99999:7::never:\n";
  file += "first:" + CryptHash("$1$", "first pw") + ":19000:0:99999:7:::\n";
  file += "first:" + CryptHash("$1$", "second pw") + ":19000:0:99999:7:::\n";
  // Too long to read: passed over, and the lines after it still count.
  file += "huge:" + kHugeField + ":19000:0:99999:7:::\n";
  file += "afterhuge:" + CryptHash("$1$", "afterhuge pw") + ":19000:0:99999:7:::\n";
  // An unreadable first entry still wins over a later one, also after
  // leading blanks; a long name that only begins with the name is not it.
  file += "hugefirst:" + kHugeField + ":19000:0:99999:7:::\n";
  file += "hugefirst:" + CryptHash("$1$", "hugefirst pw") + ":19000:0:99999:7:::\n";
  file += " \thugeblank:" + kHugeField + ":19000:0:99999:7:::\n";
  file += "hugeblank:" + CryptHash("$1$", "hugeblank pw") + ":19000:0:99999:7:::\n";
  file += "hugenamed" + kHugeField + ":x:19000:0:99999:7:::\n";
  file += "hugename:" + CryptHash("$1$", "hugename pw") + ":19000:0:99999:7:::\n";
  // NIS lines have no password field.
  file += "+nis\n+nis:\n";
  return file;
}

// Runs a tool, failing the test with its output when it fails.
void Tool(const std::string& command) {
  int status = -1;
  const std::string output = wto::sandbox::Run("PATH=/usr/sbin:/usr/bin:/sbin:/bin " + command + " 2>&1", &status);
  EXPECT_EQ(sandbox::ExitCode(status), 0) << command << ":\n" << output;
}

// A scratch root with the files the tools edit; the tools chroot into it
// (-R), so nothing else is touched.
std::string ToolWrittenLines() {
  const std::string root = "/run/wto-test/scratch-root";
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root + "/etc");
  const auto write = [&](const std::string& file, const std::string& text) {
    std::ofstream(root + "/etc/" + file) << text;
  };
  write("passwd", "root:x:0:0:root:/root:/bin/sh\n");
  write("shadow", "root:*:19000:0:99999:7:::\n");
  write("group", "root:x:0:\n");
  write("gshadow", "root:*::\n");
  write("login.defs", "PASS_MAX_DAYS 99999\nPASS_MIN_DAYS 0\nPASS_WARN_AGE 7\nENCRYPT_METHOD YESCRYPT\n");
  const std::string r = " -R " + root + " ";
  const auto add = [&](const std::string& user, const std::string& method, const std::string& options = "") {
    Tool("useradd" + r + "-M -N -g 0 " + options + " " + user);
    if (!method.empty()) Tool("echo '" + user + ":" + user + " pw' | chpasswd" + r + "-c " + method);
  };
  add("ty", "YESCRYPT");
  add("t512", "SHA512", "-e 2030-01-01 -f 7");
  add("t256", "SHA256");
  add("tmd5", "MD5");
  add("tdes", "DES");
  add("tlocked", "SHA512");
  add("tunlocked", "SHA512");
  add("tnone", "");
  add("tdeleted", "SHA512");
  Tool("chage" + r + "-d -1 t512");
  Tool("chage" + r + "-m -1 -M -1 -W -1 t256");
  Tool("chage" + r + "-E 2031-06-30 -I 30 tmd5");
  Tool("chage" + r + "-d 0 tdes");
  Tool("passwd" + r + "-l tlocked");
  Tool("passwd" + r + "-l tunlocked");
  Tool("passwd" + r + "-u tunlocked");
  Tool("passwd" + r + "-d tdeleted");
  Tool("usermod" + r + "-e '' ty");
  std::ifstream in(root + "/etc/shadow");
  std::stringstream lines;
  lines << in.rdbuf();
  return lines.str();
}

class ShadowLinesTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    tool_lines_ = ToolWrittenLines();
    wto::sandbox::BindFile(HandWrittenLines() + tool_lines_ +
                               "last:" + CryptHash("$1$", "last pw") + ":19000:0:99999:7:::\n",
                           "/etc/shadow");
  }
  static inline std::string tool_lines_;
};

struct Case {
  const char* label;
  const char* name;
  const char* password;
  int expected;
};

TEST_F(ShadowLinesTest, Table) {
  SCOPED_TRACE("tool-written lines:\n" + tool_lines_);
  const Case cases[] = {
      {"empty last change", "nolastchg", "nolastchg pw", 1},
      {"empty last change, wrong", "nolastchg", "nolastchg pW", 0},
      {"empty minimum", "nomin", "nomin pw", 1},
      {"empty minimum, wrong", "nomin", "nomin p", 0},
      {"every aging field empty", "noaging", "noaging pw", 1},
      {"every aging field empty, wrong", "noaging", "", 0},
      {"five fields", "fivefields", "fivefields pw", 1},
      {"five fields, wrong", "fivefields", "fivefields", 0},
      {"leading blanks", "blanks", "blanks pw", 1},
      {"leading blanks, wrong", "blanks", "blanks pw ", 0},
      {"comment line", "# comment", "comment pw", 0},
      {"maximum not a number", "badmax", "badmax pw", 0},
      {"expiry not a number", "badexpire", "badexpire pw", 0},
      {"first entry wins", "first", "first pw", 1},
      {"second entry is not read", "first", "second pw", 0},
      {"line over the limit", "huge", "z", 0},
      {"line after one over the limit", "afterhuge", "afterhuge pw", 1},
      {"line after one over the limit, wrong", "afterhuge", "afterhuge", 0},
      {"unreadable first entry wins", "hugefirst", "hugefirst pw", 0},
      {"unreadable first entry after blanks wins", "hugeblank", "hugeblank pw", 0},
      {"unreadable line of a longer name", "hugename", "hugename pw", 1},
      {"unreadable line of a longer name, wrong", "hugename", "hugename", 0},
      {"NIS line", "+nis", "", 0},
      {"useradd + chpasswd yescrypt, usermod -e ''", "ty", "ty pw", 1},
      {"yescrypt, wrong", "ty", "ty pW", 0},
      {"sha512, expiry, inactive, chage -d -1", "t512", "t512 pw", 1},
      {"sha512, wrong", "t512", "t512 p", 0},
      {"sha256, chage -m -1 -M -1 -W -1", "t256", "t256 pw", 1},
      {"sha256, wrong", "t256", "T256 pw", 0},
      {"md5, chage -E -I", "tmd5", "tmd5 pw", 1},
      {"md5, wrong", "tmd5", "tmd5 pw\n", 0},
      {"des, chage -d 0", "tdes", "tdes pw", 1},
      {"des, wrong", "tdes", "tdes pX", 0},
      {"passwd -l", "tlocked", "tlocked pw", 0},
      {"passwd -l, wrong", "tlocked", "tlocked", 0},
      {"passwd -l then -u", "tunlocked", "tunlocked pw", 1},
      {"passwd -l then -u, wrong", "tunlocked", "tunlocked", 0},
      {"useradd without a password", "tnone", "!", 0},
      {"useradd without a password, empty", "tnone", "", 0},
      {"passwd -d", "tdeleted", "", 0},
      {"passwd -d, old password", "tdeleted", "tdeleted pw", 0},
      {"root *", "root", "*", 0},
      {"line after all the others", "last", "last pw", 1},
      {"line after all the others, wrong", "last", "last", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(check_passwd(c.name, c.password), c.expected);
  }
}

}  // namespace
}  // namespace wto::test
