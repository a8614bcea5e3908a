// The "$2$" digest: its compression against OpenSSL's, its text, and which
// key bytes enter it.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>

#include "reference_digest.hpp"
#include "wto.h"

namespace wto::test {
namespace {

using wto::test::DigestState;

struct FreeText {
  void operator()(char* text) const { std::free(text); }
};
using Text = std::unique_ptr<char, FreeText>;

// Copies the text and frees the malloc'd original, so callers hold only a string. A null text
// records a failure and reads as "", so the test goes on instead of crashing.
std::string Take(char* text) {
  EXPECT_NE(text, nullptr);
  const Text owned(text);
  return owned ? std::string(owned.get()) : std::string();
}

using Block = std::array<unsigned char, 64>;

std::vector<Block> TestBlocks() {
  std::vector<Block> blocks;
  blocks.push_back(Block{});
  Block ones;
  ones.fill(0xFF);
  blocks.push_back(ones);
  // The fixed seed gives the same eight blocks on each run, so a failing block index can be
  // reproduced.
  std::mt19937 random(20240611);
  for (int i = 0; i < 8; ++i) {
    Block block;
    for (auto& byte : block) byte = static_cast<unsigned char>(random());
    blocks.push_back(block);
  }
  return blocks;
}

// Blocks are chained, so states other than the initial one are covered too.
TEST(CompressionTest, MatchesOpenSslOnByteReversedWords) {
  DigestState ours = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
  DigestState reference = ours;
  int index = 0;
  for (const Block& block : TestBlocks()) {
    SCOPED_TRACE("block " + std::to_string(index++));
    // sha_hash updates its state in place, while the reference returns a new one. ASSERT stops at
    // the first mismatch, since later blocks would start from different states.
    sha_hash(block.data(), ours.data());
    reference = wto::test::ReferenceCompress(block.data(), reference);
    ASSERT_EQ(ours, reference);
  }
}

TEST(DigestTest, WorkedExample) {
  // 67 bytes are the 3 skipped ones plus the 64-byte block. Bytes 0..2 stay zero, so the text
  // below also shows that sha1_crypt does not stop at a terminator.
  unsigned char key[67] = {};
  key[3] = 'a';
  key[4] = 'b';
  key[5] = 'c';
  DigestState state{};
  do_sha_hash(state.data(), key + 3);
  EXPECT_EQ(state, (DigestState{0xa7954cce, 0x95b1613d, 0x63c89c19, 0x28d20184, 0xb5ae3e8d}));
  // The state has 40 hex digits and the text keeps 39: the last word b5ae3e8d ends as b5ae3e8.
  EXPECT_EQ(Take(sha1_crypt(reinterpret_cast<const char*>(key))), "$2$a7954cce95b1613d63c89c1928d20184b5ae3e8");
}

TEST(DigestTest, InitialStateText) {
  DigestState state{};
  sha_init(state.data());
  EXPECT_EQ(Take(sprint_sha1_hash(state.data())), "$2$67452301efcdab8998badcfe10325476c3d2e1f");
}

TEST(DigestTest, TextPadsEachWordAndCutsTheLastDigit) {
  const DigestState states[] = {
      {0, 0, 0, 0, 0},
      {1, 0xabc, 0x00f00000, 0xffffffff, 0x1234567f},
      {0xdeadbeef, 0x0badf00d, 0x10, 0x80000000, 0xf},
  };
  for (const DigestState& state : states) {
    const std::string text = Take(sprint_sha1_hash(state.data()));
    // "$2$" and 39 digits make 42, also for small words such as 0xabc, which has to print as
    // 00000abc.
    EXPECT_EQ(text.size(), 42u);
    EXPECT_EQ(text, wto::test::ReferenceText(state));
  }
}

// Key bytes 3..66 are the block: flipping a byte changes the text exactly
// when it lies in that range.
TEST(DigestTest, OnlyKeyBytesThreeToSixtySixCount) {
  std::mt19937 random(7);
  std::array<char, 128> key;
  for (char& c : key) c = static_cast<char>('A' + random() % 26);
  key.back() = '\0';
  const std::string base = Take(sha1_crypt(key.data()));
  EXPECT_EQ(base.size(), 42u);
  EXPECT_EQ(base, wto::test::ReferenceStoredHash(std::string(key.data(), 67)));

  const struct {
    std::size_t position;
    bool counts;
  } cases[] = {{0, false}, {1, false}, {2, false}, {3, true}, {40, true}, {66, true}, {67, false}, {100, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE("byte " + std::to_string(c.position));
    auto changed = key;
    // 0x20 swaps a letter's case, 'A' to 'a', so the byte changes but does not become a
    // terminator.
    changed[c.position] ^= 0x20;
    const std::string text = Take(sha1_crypt(changed.data()));
    EXPECT_EQ(text.size(), 42u);
    EXPECT_EQ(text != base, c.counts);
  }
}

}  // namespace
}  // namespace wto::test
