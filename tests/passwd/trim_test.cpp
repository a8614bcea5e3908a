// remove_0D_0A: what is trimmed off the end of a text, in two locales.
#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <string>

#include "test_helpers.hpp"
#include "wto.h"

namespace wto::test {
namespace {

struct TrimCase {
  std::string input;
  std::string expected;         // in the C and UTF-8 locales
  const char* latin1 = nullptr;  // in ISO-8859-1, when it differs
};

const TrimCase kTrimCases[] = {
    {"", ""},
    {"abc", "abc"},
    {"abc\r\n", "abc"},
    {"abc\n\r\n\r", "abc"},
    {"abc \t\v\f", "abc"},
    {"abc\x01\x1f\x7f", "abc"},
    {"a b\r\nc", "a b\r\nc"},
    {"  leading", "  leading"},
    {" \r\n\t", ""},
    {"\n", ""},
    {"x", "x"},
    {"x\n", "x"},
    {"caf\xc3\xa9\r\n", "caf\xc3\xa9"},
    {"nbsp\xa0", "nbsp\xa0"},
    {"nel\x85", "nel\x85", "nel"},  // NEL is a control character in Latin-1
    {"high\xff \n", "high\xff"},  // 0xff as a signed char is EOF: never trimmed
    {"\x80", "\x80", ""},
};

// "latin1" is made here: in ISO-8859-1, 0x80..0x9f are control characters,
// and a byte classified as a signed char is classified as in that locale.
constexpr char kLatin1Path[] = "/run/wto-test/locale";

class TrimTest : public testing::TestWithParam<const char*> {
 protected:
  static void SetUpTestSuite() {
    const std::string command = std::string("mkdir -p ") + kLatin1Path + " && localedef -i en_US -f ISO-8859-1 " +
                                kLatin1Path + "/latin1 >/dev/null 2>&1";
    latin1_made_ = std::system(command.c_str()) == 0;
  }
  void SetUp() override {
    if (std::string(GetParam()) == "latin1") {
      if (!latin1_made_) GTEST_SKIP() << "localedef cannot make a Latin-1 locale";
      setenv("LOCPATH", kLatin1Path, 1);
    }
    if (std::setlocale(LC_ALL, GetParam()) == nullptr) GTEST_SKIP() << "no locale " << GetParam();
  }
  void TearDown() override {
    std::setlocale(LC_ALL, "C");
    unsetenv("LOCPATH");
  }
  static bool latin1_made_;
};
bool TrimTest::latin1_made_ = false;

TEST_P(TrimTest, Table) {
  const bool latin1 = std::string(GetParam()) == "latin1";
  for (const TrimCase& c : kTrimCases) {
    std::string buffer = c.input + '\0' + "tail";
    remove_0D_0A(buffer.data());
    const std::string expected = latin1 && c.latin1 != nullptr ? c.latin1 : c.expected;
    EXPECT_EQ(std::string(buffer.c_str()), expected) << testing::PrintToString(c.input);
    // Nothing past the original terminator is touched.
    EXPECT_EQ(buffer.substr(c.input.size()), std::string("\0tail", 5)) << testing::PrintToString(c.input);
  }
}

TEST_P(TrimTest, LocaleIsInEffect) {
  // Guards the table above: in Latin-1, 0x85 is a control character.
  if (std::string(GetParam()) == "latin1") {
    EXPECT_NE(std::iscntrl(0x85), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Locales, TrimTest, testing::Values("C", "C.UTF-8", "latin1"),
                         sandbox::TestName<const char*>);

TEST(TrimNullTest, NullIsIgnored) { remove_0D_0A(nullptr); }

}  // namespace
}  // namespace wto::test
