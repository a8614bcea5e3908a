// pw_encrypt: which salts take the "$2$" digest and which crypt(3).
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "reference_digest.hpp"
#include "shadow_fixture.hpp"
#include "wto.h"

namespace wto::test {
namespace {

// sha1_crypt reads 67 bytes: the password zero-padded to that at least.
std::string DigestKey(const std::string& password) {
  std::string key = password;
  key.resize(std::max<std::size_t>(key.size(), 128), '\0');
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
// Two pages, the second unreadable: a key written to end at the guard can
// be read only up to its terminator.
class GuardedPage {
 public:
  GuardedPage() : page_(static_cast<std::size_t>(sysconf(_SC_PAGESIZE))) {
    void* area = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED) return;
    base_ = static_cast<char*>(area);
    if (mprotect(base_ + page_, page_, PROT_NONE) != 0) {
      munmap(base_, 2 * page_);
      base_ = nullptr;
    }
  }
  GuardedPage(const GuardedPage&) = delete;
  GuardedPage& operator=(const GuardedPage&) = delete;
  ~GuardedPage() {
    if (base_ != nullptr) munmap(base_, 2 * page_);
  }
  bool ok() const { return base_ != nullptr; }

  // The key and its terminator as the last bytes before the guard.
  const char* AtGuard(const std::string& key) {
    char* start = base_ + page_ - key.size() - 1;
    std::memcpy(start, key.c_str(), key.size() + 1);
    return start;
  }
  // The key with non-zero bytes after its terminator.
  const char* BeforeJunk(const std::string& key) {
    std::memset(base_, 0x5A, page_);
    std::memcpy(base_, key.c_str(), key.size() + 1);
    return base_;
  }

 private:
  std::size_t page_;
  char* base_ = nullptr;
};

// A "$2$" salt: whatever follows the key's terminator, and even when nothing
// readable does, the text is that of the key zero-padded to 67 bytes, and a
// longer key gives the text of its own bytes.
TEST(PwEncryptTest, DollarTwoReadsTheKeyOnlyToItsTerminator) {
  GuardedPage page;
  ASSERT_TRUE(page.ok());
  for (const std::size_t length : {0, 1, 2, 3, 4, 10, 65, 66, 67, 68, 100, 511}) {
    SCOPED_TRACE("key of " + std::to_string(length));
    const std::string key = wto::test::PasswordOf(length, 'p');
    const std::string padded = DigestKey(key);
    char* expected = sha1_crypt(padded.c_str());
    ASSERT_NE(expected, nullptr);
    EXPECT_EQ(std::string(expected), wto::test::ReferenceStoredHash(key));
    for (const bool at_guard : {true, false}) {
      SCOPED_TRACE(at_guard ? "at the guard page" : "before other bytes");
      char* result = pw_encrypt(at_guard ? page.AtGuard(key) : page.BeforeJunk(key), "$2$");
      ASSERT_NE(result, nullptr);
      EXPECT_STREQ(result, expected);
      std::free(result);
    }
    std::free(expected);
  }
}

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
}  // namespace wto::test
