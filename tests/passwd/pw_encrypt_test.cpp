// pw_encrypt: which salts take the "$2$" digest and which crypt(3).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "reference_digest.hpp"
#include "shadow_fixture.hpp"
#include "wto.h"

namespace {

// Keys for the "$2$" branch need 67 readable bytes.
std::string DigestKey(const std::string& password) {
  std::string key = password;
  key.resize(128, '\0');
  return key;
}

TEST(PwEncryptTest, DollarTwoSaltGivesTheMallocedDigest) {
  const std::string password = wto::test::PasswordOf(70);
  const std::string key = DigestKey(password);
  for (const char* salt : {"$2$", "$2$whatever follows", "$2$$"}) {
    SCOPED_TRACE(salt);
    char* result = pw_encrypt(key.c_str(), salt);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(std::string(result), wto::test::ReferenceStoredHash(password));
    std::free(result);  // caller-owned: ASan reports a bad free otherwise
  }
}

// Every crypt(3) method, including the bcrypt "$2a$"/"$2b$"/"$2y$" ones
// whose prefix starts like "$2$" but differs at the third character.
TEST(PwEncryptTest, OtherSaltsGoToCrypt) {
  for (const char* prefix : {"$y$", "$6$", "$5$", "$1$", "", "$2a$", "$2b$", "$2y$"}) {
    SCOPED_TRACE(std::string("prefix '") + prefix + "'");
    const std::string stored = wto::test::CryptHash(prefix, "crypt password");
    ASSERT_FALSE(stored.empty());
    char* first = pw_encrypt("crypt password", stored.c_str());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(std::string(first), stored);
    char* wrong = pw_encrypt("Crypt password", stored.c_str());
    ASSERT_NE(wrong, nullptr);
    EXPECT_EQ(wrong, first) << "one static buffer";
    EXPECT_NE(std::string(wrong), stored);
  }
}

TEST(PwEncryptTest, CryptFailuresGiveAFailureTextUnlikeTheSalt) {
  // "$2" is shorter than "$2$", so it goes to crypt, which refuses it.
  const struct {
    const char* salt;
    const char* text;
  } cases[] = {{"$2", "*0"},          {"$2x", "*0"}, {"*0", "*1"},          {"*0abc", "*1"},
               {"*1", "*0"},          {"*", "*0"},   {"!$6$abc$def", "*0"}, {"$9$unknown$", "*0"},
               {"$6$bad:salt", "*0"}, {":x", "*0"},  {"", "*0"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.salt);
    const char* result = pw_encrypt("password", c.salt);
    ASSERT_NE(result, nullptr);
    EXPECT_STREQ(result, c.text);
    EXPECT_STRNE(result, c.salt);
  }
}

TEST(PwEncryptTest, NullArgumentsGiveNull) {
  EXPECT_EQ(pw_encrypt(nullptr, "$6$abc"), nullptr);
  EXPECT_EQ(pw_encrypt("password", nullptr), nullptr);
  EXPECT_EQ(sha1_crypt(nullptr), nullptr);
  EXPECT_EQ(sprint_sha1_hash(nullptr), nullptr);
}

}  // namespace
