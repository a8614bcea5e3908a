// remove_0D_0A: what is trimmed off the end of a text, in two locales.
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "wto.h"

namespace {

struct TrimCase {
  std::string input;
  std::string expected;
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
    {"nel\x85", "nel\x85"},
    {"high\xff \n", "high\xff"},
    {"\x80", "\x80"},
};

class TrimTest : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (std::setlocale(LC_ALL, GetParam()) == nullptr) GTEST_SKIP() << "no locale " << GetParam();
  }
  void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

TEST_P(TrimTest, Table) {
  for (const TrimCase& c : kTrimCases) {
    std::string buffer = c.input + '\0' + "tail";
    remove_0D_0A(buffer.data());
    EXPECT_EQ(std::string(buffer.c_str()), c.expected) << testing::PrintToString(c.input);
    // Nothing past the original terminator is touched.
    EXPECT_EQ(buffer.substr(c.input.size()), std::string("\0tail", 5)) << testing::PrintToString(c.input);
  }
}

INSTANTIATE_TEST_SUITE_P(Locales, TrimTest, testing::Values("C", "C.UTF-8"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return info.index == 0 ? std::string("C") : std::string("C_UTF8");
                         });

TEST(TrimNullTest, NullIsIgnored) { remove_0D_0A(nullptr); }

}  // namespace
