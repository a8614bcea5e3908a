// check_passwd runs one hash for every answer: this program puts its own
// crypt_rn in front of libcrypt's and records what each check hands it.
#include <crypt.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sandbox.hpp"
#include "shadow_fixture.hpp"
#include "wto.h"

namespace wto::test {
namespace {

struct CryptCall {
  std::string phrase;
  std::string setting;
};
std::vector<CryptCall> calls;

using CryptRn = char* (*)(const char*, const char*, void*, int);

}  // namespace
}  // namespace wto::test

// Exported, so the dynamic linker finds it before libcrypt's, for libwto too
// (the build hides symbols by default).
extern "C" [[gnu::visibility("default")]] char* crypt_rn(const char* phrase, const char* setting, void* data, int size) {
  static const auto real = reinterpret_cast<wto::test::CryptRn>(dlsym(RTLD_NEXT, "crypt_rn"));
  wto::test::calls.push_back({phrase, setting});
  return real(phrase, setting, data, size);
}

namespace wto::test {
namespace {

using wto::test::CryptHash;
using wto::test::ShadowLine;

// A cheap method for the fixtures: many checks run.
std::string Sha(const std::string& password) { return CryptHash("$6$rounds=1000$", password); }

struct Case {
  const char* label;
  std::string file;
  const char* name;
  std::string password;
  std::string phrase;   // what crypt_rn gets
  std::string setting;  // the hash it gets, or a prefix of it for the default
  bool whole_setting;
  int expected;
};

const std::string kFirst = Sha("first pw");
const std::string kKnown = Sha("known pw");
const std::string kLongHash = Sha("x") + std::string(60, 'q');  // 128 characters or more
const std::string kTooLong(512, 'p');

std::string File() {
  return ShadowLine("root", "!") + ShadowLine("unknownmethod", "$9$abc$def") + ShadowLine("longhash", kLongHash) +
         ShadowLine("first", kFirst) + ShadowLine("locked", "!" + kKnown) + ShadowLine("star", "*") +
         ShadowLine("empty", "") + ShadowLine("known", kKnown);
}
std::string Unusable() { return ShadowLine("root", "*") + ShadowLine("locked", "!" + kKnown); }

std::vector<Case> AllCases() {
  const std::string file = File();
  // The decoy is the first usable hash crypt(3) takes: neither "!", the
  // unknown method nor the one too long to store.
  return {
      {"known, right", file, "known", "known pw", "known pw", kKnown, true, 1},
      {"known, wrong", file, "known", "known pX", "known pX", kKnown, true, 0},
      {"known, password over the limit", file, "known", kTooLong, "", kKnown, true, 0},
      {"unknown name", file, "nobody", "known pw", "known pw", kFirst, true, 0},
      {"empty name", file, "", "known pw", "known pw", kFirst, true, 0},
      {"locked '!'", file, "locked", "known pw", "known pw", kFirst, true, 0},
      {"locked '*'", file, "star", "*", "*", kFirst, true, 0},
      {"empty hash field", file, "empty", "", "", kFirst, true, 0},
      {"stored hash too long", file, "longhash", "x", "x", kFirst, true, 0},
      {"locked before any usable hash", file, "root", "!", "!", kFirst, true, 0},
      {"unknown name, no usable hash", Unusable(), "nobody", "pw", "pw", "$y$j9T$", false, 0},
      {"locked, no usable hash", Unusable(), "locked", "known pw", "known pw", "$y$j9T$", false, 0},
      {"unknown name, no file content", "", "nobody", "pw", "pw", "$y$j9T$", false, 0},
  };
}

TEST(DecoyTest, EveryCheckRunsOneHash) {
  for (const Case& c : AllCases()) {
    SCOPED_TRACE(c.label);
    wto::sandbox::BindFile(c.file, "/etc/shadow");
    calls.clear();
    EXPECT_EQ(check_passwd(c.name, c.password.c_str()), c.expected);
    ASSERT_EQ(calls.size(), 1U);
    EXPECT_EQ(calls[0].phrase, c.phrase);
    if (c.whole_setting) {
      EXPECT_EQ(calls[0].setting, c.setting);
    } else {
      EXPECT_EQ(calls[0].setting.substr(0, c.setting.size()), c.setting);
    }
  }
}

// A "$2$" hash is a decoy as good as any: the digest runs, crypt(3) not.
TEST(DecoyTest, DigestHashServesAsDecoy) {
  wto::sandbox::BindFile(ShadowLine("legacy", "$2$" + std::string(39, '0')) + ShadowLine("known", kKnown),
                         "/etc/shadow");
  calls.clear();
  EXPECT_EQ(check_passwd("nobody", "pw"), 0);
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(check_passwd("known", "known pw"), 1);
  EXPECT_EQ(calls.size(), 1U);
}

}  // namespace
}  // namespace wto::test
