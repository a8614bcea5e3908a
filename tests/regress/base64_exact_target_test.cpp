// Found by fuzz_b64: Decode_b64 refused a target of exactly the decoded size
// when the text ended in a partial group ("aGVsbG8=" is 5 bytes), and wrote
// a byte past the decoded data.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "wto.h"

namespace {

struct ExactCase {
  const char* text;
  std::string decoded;
};

const ExactCase kExact[] = {
    {"aGVsbG8=", "hello"},   // 5 bytes: two bytes in the last group
    {"aGVsbA==", "hell"},    // 4 bytes: one byte in the last group
    {"aGVs", "hel"},         // 3 bytes: whole groups
    {"QQ==", "A"},
};

TEST(Base64ExactTarget, TargetOfTheDecodedSizeIsEnough) {
  for (const auto& c : kExact) {
    const int size = static_cast<int>(c.decoded.size());
    std::vector<unsigned char> target(static_cast<std::size_t>(size) + 4, 0xA5);
    EXPECT_EQ(Decode_b64(target.data(), c.text, size), size) << c.text;
    EXPECT_EQ(std::string(target.begin(), target.begin() + size), c.decoded) << c.text;
    for (std::size_t i = static_cast<std::size_t>(size); i < target.size(); ++i)
      EXPECT_EQ(target[i], 0xA5) << c.text << ": byte " << i << " past the target was written";
  }
}

TEST(Base64ExactTarget, OneByteShortStillFails) {
  for (const auto& c : kExact) {
    const int size = static_cast<int>(c.decoded.size()) - 1;
    if (size <= 0) continue;
    std::vector<unsigned char> target(static_cast<std::size_t>(size) + 4, 0xA5);
    EXPECT_EQ(Decode_b64(target.data(), c.text, size), -1) << c.text;
    for (std::size_t i = static_cast<std::size_t>(size); i < target.size(); ++i) EXPECT_EQ(target[i], 0xA5) << c.text;
  }
}

// Unpadded text is refused as before.
TEST(Base64ExactTarget, InvalidTextStillFails) {
  unsigned char target[16];
  for (const char* text : {"a=b", "****", "QQ=x", "aGVsbG8"}) EXPECT_EQ(Decode_b64(target, text, sizeof target), -1) << text;
}

}  // namespace
