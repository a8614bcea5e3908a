// Encode_b64 and Decode_b64: room, padding, white space and bad input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wto.h"

namespace wto::test {
namespace {

// Pins down how the two base64 functions treat room, padding and bad input, through tables, a
// round trip and a set of rejected arguments. A table row gives the input, the room offered and
// the expected return value, a length or -1. Output is compared only when a length is expected,
// while the byte just past the offered room is checked for failing calls too.
struct EncodeCase {
  std::string source;
  int size;
  int result;
  std::string text;  // when result >= 0
};

// Encoding takes four characters for each started group of three bytes plus one for the
// terminator: "abcd" makes 8 characters, so a size of 9 is enough and 8 gives -1.
TEST(Base64Test, EncodeTable) {
  const EncodeCase cases[] = {
      {"abc", 5, 4, "YWJj"},
      {"abc", 4, -1, ""},
      {"abc", 100, 4, "YWJj"},
      {"", 1, 0, ""},
      {"a", 5, 4, "YQ=="},
      {"a", 4, -1, ""},
      {"ab", 5, 4, "YWI="},
      {"abcd", 9, 8, "YWJjZA=="},
      {"abcd", 8, -1, ""},
      {"\xfb\xff", 5, 4, "+/8="},
      {"Man is", 9, 8, "TWFuIGlz"},
  };
  for (const EncodeCase& c : cases) {
    SCOPED_TRACE(c.source + " into " + std::to_string(c.size));
    // The '#' bytes behind the offered room let a write at index size show up without leaving the
    // vector.
    std::vector<char> target(static_cast<std::size_t>(c.size) + 8, '#');
    ASSERT_EQ(Encode_b64(target.data(), c.source.c_str(), c.size), c.result);
    if (c.result >= 0) {
      EXPECT_EQ(std::string(target.data()), c.text);
    }
    EXPECT_EQ(target[static_cast<std::size_t>(c.size)], '#') << "wrote past size";
  }
}

struct DecodeCase {
  const char* label;
  std::string source;
  int size;
  int result;
  std::string bytes;  // when result >= 0
};

// Padded input needs one byte more than it yields: "YQ==" gives one byte but fails with a size of
// 1. In "YR==" the R is 17, binary 010001, and its low four bits belong to no byte, so they must
// be zero.
TEST(Base64Test, DecodeTable) {
  const DecodeCase cases[] = {
      {"one group", "YWJj", 3, 3, "abc"},
      {"one group, no room", "YWJj", 2, -1, ""},
      {"two groups", "YWJjZGVm", 6, 6, "abcdef"},
      {"one pad needs a byte more", "YWI=", 3, 2, "ab"},
      {"one pad, exact room", "YWI=", 2, -1, ""},
      {"two pads need a byte more", "YQ==", 2, 1, "a"},
      {"two pads, exact room", "YQ==", 1, -1, ""},
      {"binary", "+/8=", 3, 2, "\xfb\xff"},
      {"white space skipped", " YW\tJj\r\nZA==\n", 8, 4, "abcd"},
      {"empty", "", 4, 0, ""},
      {"only white space", " \n", 4, 0, ""},
      {"outside the alphabet", "YW*j", 8, -1, ""},
      {"url-safe letters", "-_8=", 8, -1, ""},
      {"stops mid-group", "YWJjZ", 8, -1, ""},
      {"stops after two of four", "YWJjZA", 8, -1, ""},
      {"stops after three of four", "YWJjZGU", 8, -1, ""},
      {"pad in first position", "=WJj", 8, -1, ""},
      {"pad in second position", "Y===", 8, -1, ""},
      {"single pad where two are needed", "YQ=", 8, -1, ""},
      {"text after padding", "YQ==YWJj", 8, -1, ""},
      {"non-zero bits under the padding", "YR==", 8, -1, ""},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<unsigned char> target(static_cast<std::size_t>(c.size) + 8, 0xEE);
    ASSERT_EQ(Decode_b64(target.data(), c.source.c_str(), c.size), c.result);
    if (c.result >= 0) {
      EXPECT_EQ(std::string(target.begin(), target.begin() + c.result), c.bytes);
    }
    EXPECT_EQ(target[static_cast<std::size_t>(c.size)], 0xEE) << "wrote past size";
  }
}

TEST(Base64Test, RoundTripOfEveryByteValue) {
  std::string source;
  // Starts at 1 because a zero byte would end the C string. The 255 bytes form 85 full groups,
  // giving 340 characters without padding.
  for (int byte = 1; byte < 256; ++byte) source += static_cast<char>(byte);
  char text[400];
  const int length = Encode_b64(text, source.c_str(), sizeof text);
  ASSERT_EQ(length, 340);
  unsigned char decoded[260];
  ASSERT_EQ(Decode_b64(decoded, text, sizeof decoded), 255);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(decoded), 255), source);
}

TEST(Base64Test, BadArgumentsGiveMinusOne) {
  char text[16];
  unsigned char bytes[16];
  EXPECT_EQ(Encode_b64(nullptr, "abc", 16), -1);
  EXPECT_EQ(Encode_b64(text, nullptr, 16), -1);
  EXPECT_EQ(Encode_b64(text, "abc", 0), -1);
  EXPECT_EQ(Encode_b64(text, "abc", -5), -1);
  // Even an empty result needs room for its terminator; with a size of 1 the same source succeeds
  // in the table.
  EXPECT_EQ(Encode_b64(text, "", 0), -1);
  EXPECT_EQ(Decode_b64(nullptr, "YWJj", 16), -1);
  EXPECT_EQ(Decode_b64(bytes, nullptr, 16), -1);
  EXPECT_EQ(Decode_b64(bytes, "YWJj", 0), -1);
  EXPECT_EQ(Decode_b64(bytes, "YWJj", -1), -1);
}

}  // namespace
}  // namespace wto::test
