// check_passwd against a shadow file made here and bound over /etc/shadow.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "reference_digest.hpp"
#include "sandbox.hpp"
#include "shadow_fixture.hpp"
#include "wto.h"

namespace wto::test {
namespace {

using wto::test::CryptHash;
using wto::test::PasswordOf;
using wto::test::ShadowLine;

// Checks which name and password pairs check_passwd accepts, using one shadow file with entries
// for the different situations. The fixture builds that file once for the suite and the case table
// refers to its entries by name, so a row and its ShadowLine have to change together. The same
// table drives both the single pass and the repeated one that compares open descriptors. The last
// two tests look at what is left in the crypt buffer and at a missing file, the latter in a child
// process so that the fixture stays in place.
const std::string kDigest80 = PasswordOf(80, 'd');
const std::string kDigest511 = PasswordOf(511, 'e');
const std::string kLong79 = PasswordOf(79, 'f');
const std::string kLong80 = PasswordOf(80, 'f');
const std::string kLong300 = PasswordOf(300, 'g');
const std::string kLong511 = PasswordOf(511, 'h');

// Works on its own copy and yields a different text of the same length: an 'x' becomes 'y',
// anything else 'x'. Positions count from 0, so character 67 in the case labels is position 66.
// The position must lie inside the text.
std::string ChangedAt(std::string text, std::size_t position) {
  text[position] = text[position] == 'x' ? 'y' : 'x';
  return text;
}

// The real hash stays intact behind the '!', so the right password can only fail because of the
// mark.
std::string Locked(std::string hash) {
  hash.insert(hash.begin(), '!');
  return hash;
}

class CheckPasswdTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string shadow;
    // Longer than the first line buffer: every lookup reads past it.
    shadow += ShadowLine("filler", "$6$" + std::string(5000, 'z'));
    // The first usable hash, the decoy of every failing check: a cheap one.
    shadow += ShadowLine("md5", CryptHash("$1$", "md5 pass"));
    shadow += ShadowLine("yescrypt", CryptHash("$y$", "yescrypt pass"));
    shadow += ShadowLine("sha512", CryptHash("$6$", "sha512 pass"));
    shadow += ShadowLine("des", CryptHash("", "des pass"));
    shadow += ShadowLine("bcrypt2b", CryptHash("$2b$", "bcrypt pass"));
    shadow += ShadowLine("bcrypt2y", CryptHash("$2y$", "bcrypt pass"));
    shadow += ShadowLine("digest", wto::test::ReferenceStoredHash(kDigest80));
    shadow += ShadowLine("digest511", wto::test::ReferenceStoredHash(kDigest511));
    shadow += ShadowLine("twice", CryptHash("$6$", "first pass"));
    shadow += ShadowLine("twice", CryptHash("$6$", "second pass"));
    shadow += ShadowLine("locked", Locked(CryptHash("$6$", "locked pass")));
    shadow += ShadowLine("lockeddigest", Locked(wto::test::ReferenceStoredHash(kDigest80)));
    shadow += ShadowLine("star", "*");
    shadow += ShadowLine("empty", "");
    // The hash is valid and the case gives its right password, so only the malformed field can
    // cause the refusal.
    shadow += ShadowLine("badlastchg", CryptHash("$6$", "bad pass"), "abc");
    shadow += ShadowLine("badmin", CryptHash("$6$", "bad pass"), "19000", "x1");
    shadow += ShadowLine("long79", CryptHash("$6$", kLong79));
    shadow += ShadowLine("long80", CryptHash("$y$", kLong80));
    shadow += ShadowLine("long300", CryptHash("$6$", kLong300));
    shadow += ShadowLine("long511", CryptHash("$6$", kLong511));
    shadow += ShadowLine("unknownmethod", "$9$abcdefgh$ijklmnop");
    // The digest hash is taken as 42 characters long, so 85 and 86 added ones give lengths of 127
    // and 128.
    shadow += ShadowLine("hash127", wto::test::ReferenceStoredHash("x") + std::string(127 - 42, 'q'));
    shadow += ShadowLine("hash128", wto::test::ReferenceStoredHash("x") + std::string(128 - 42, 'q'));
    shadow += ShadowLine("last", CryptHash("$6$", "last pass"));
    wto::sandbox::BindFile(shadow, "/etc/shadow");
  }
};

struct Case {
  const char* label;
  const char* name;
  std::string password;
  int expected;
};

// The digest rows pin the part that counts to characters 4 to 67, 64 in all: changes at positions
// 0, 2 and 67 still match, those at 3 and 66 do not. An 'x' appended to kDigest511 therefore
// leaves that part alone, and its 0 comes from the length limit.
std::vector<Case> AllCases() {
  return {
      {"yescrypt", "yescrypt", "yescrypt pass", 1},
      {"yescrypt wrong", "yescrypt", "yescrypt pas", 0},
      {"sha512", "sha512", "sha512 pass", 1},
      {"sha512 wrong", "sha512", "Sha512 pass", 0},
      {"md5", "md5", "md5 pass", 1},
      {"md5 wrong", "md5", "md5 pas", 0},
      {"des", "des", "des pass", 1},
      {"des wrong", "des", "des pas", 0},
      {"bcrypt $2b$", "bcrypt2b", "bcrypt pass", 1},
      {"bcrypt $2b$ wrong", "bcrypt2b", "bcrypt pasS", 0},
      {"bcrypt $2y$", "bcrypt2y", "bcrypt pass", 1},
      {"digest", "digest", kDigest80, 1},
      {"digest: first three characters do not count", "digest", ChangedAt(ChangedAt(kDigest80, 0), 2), 1},
      {"digest: character 4 counts", "digest", ChangedAt(kDigest80, 3), 0},
      {"digest: character 67 counts", "digest", ChangedAt(kDigest80, 66), 0},
      {"digest: character 68 does not", "digest", ChangedAt(kDigest80, 67), 1},
      {"digest: only the first 67 given", "digest", kDigest80.substr(0, 67), 1},
      {"digest: 66 given, the 67th missing", "digest", kDigest80.substr(0, 66), 0},
      {"digest: 511 characters", "digest511", kDigest511, 1},
      {"digest: 512 characters are over the limit", "digest511", kDigest511 + "x", 0},
      {"first entry of a name wins", "twice", "first pass", 1},
      {"second entry of a name is not read", "twice", "second pass", 0},
      {"locked", "locked", "locked pass", 0},
      {"locked digest", "lockeddigest", kDigest80, 0},
      {"star", "star", "*", 0},
      {"star empty password", "star", "", 0},
      {"empty field, empty password", "empty", "", 0},
      {"empty field, any password", "empty", "anything", 0},
      {"third field not a number", "badlastchg", "bad pass", 0},
      {"fourth field not a number", "badmin", "bad pass", 0},
      {"79 characters", "long79", kLong79, 1},
      {"79 of 79 wrong at the end", "long79", ChangedAt(kLong79, 78), 0},
      {"80 characters", "long80", kLong80, 1},
      {"80: the 79-character prefix", "long80", kLong79, 0},
      {"300 characters", "long300", kLong300, 1},
      {"300 wrong at the end", "long300", ChangedAt(kLong300, 299), 0},
      {"511 characters", "long511", kLong511, 1},
      {"511 wrong at the end", "long511", ChangedAt(kLong511, 510), 0},
      {"512 characters", "long511", kLong511 + "x", 0},
      {"crypt refuses the method", "unknownmethod", "anything", 0},
      {"stored hash of 127 characters", "hash127", "xxx", 0},
      {"stored hash of 128 characters", "hash128", "xxx", 0},
      {"line after all the others", "last", "last pass", 1},
      {"unknown user", "nobody-here", "x", 0},
      {"prefix of a name", "sha51", "sha512 pass", 0},
      {"name with a suffix", "sha5122", "sha512 pass", 0},
      {"empty name", "", "sha512 pass", 0},
  };
}

TEST_F(CheckPasswdTest, Table) {
  for (const Case& c : AllCases()) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(check_passwd(c.name, c.password.c_str()), c.expected);
  }
}

TEST_F(CheckPasswdTest, NullArgumentsNeverMatch) {
  EXPECT_EQ(check_passwd(nullptr, "sha512 pass"), 0);
  EXPECT_EQ(check_passwd("sha512", nullptr), 0);
}

// Every path, many times over: LeakSanitizer (the asan build) sees any
// leaked digest text or crypt data at exit; no descriptor stays open.
TEST_F(CheckPasswdTest, RepeatedChecksLeaveNothingBehind) {
  // Taken after the fixture has done its own work, so the comparison at the end covers just the
  // checks.
  const int before = wto::test::OpenDescriptors();
  const std::vector<Case> cases = AllCases();
  for (int round = 0; round < 20; ++round) {
    for (const Case& c : cases) {
      // These methods are slow by design and would dominate the 20 rounds. The filter looks at the
      // user name, so long80, which is stored with "$y$", still runs.
      if (std::string(c.name).rfind("yescrypt", 0) == 0 || std::string(c.name).rfind("bcrypt", 0) == 0) continue;
      ASSERT_EQ(check_passwd(c.name, c.password.c_str()), c.expected) << c.label;
    }
  }
  EXPECT_EQ(wto::test::OpenDescriptors(), before);
}

TEST_F(CheckPasswdTest, WipesTheCryptResultBuffer) {
  const std::string stored = CryptHash("$6$", "sha512 pass");
  // The result lies in storage that outlives the call: it is not freed here and is read again
  // after check_passwd has run.
  char* result = pw_encrypt("sha512 pass", stored.c_str());
  ASSERT_NE(result, nullptr);
  // Without text in the buffer beforehand, finding it empty at the end would prove nothing.
  ASSERT_NE(result[0], '\0');
  ASSERT_EQ(check_passwd("sha512", "sha512 pass"), 1);
  EXPECT_EQ(std::string(result), "");
}

// In a child with a mount namespace of its own, an empty /etc hides the
// fixture: the file cannot be opened.
TEST_F(CheckPasswdTest, NoShadowFileNeverMatches) {
  // A failed assertion in the child would not reach the parent's test result, so the child reports
  // through its exit status. Leaving by _exit also skips the exit handlers and stream buffers
  // copied from the parent.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (unshare(CLONE_NEWNS) != 0) _exit(10);
    // A new namespace keeps the propagation type of the mounts it copies, so without this step the
    // tmpfs could spread to a parent whose mounts are shared and hide its /etc as well.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(11);
    if (mount("tmpfs", "/etc", "tmpfs", 0, "mode=0755") != 0) _exit(12);
    if (access("/etc/shadow", F_OK) == 0) _exit(13);
    const int before = wto::test::OpenDescriptors();
    const int result = check_passwd("sha512", "sha512 pass");
    // A match is reported ahead of an open descriptor, so 15 implies that the password was
    // refused.
    _exit(result != 0 ? 14 : wto::test::OpenDescriptors() != before ? 15 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(sandbox::ExitCode(status), 0) << "10-13: setup failed, 14: matched, 15: descriptor left open";
}

}  // namespace
}  // namespace wto::test
