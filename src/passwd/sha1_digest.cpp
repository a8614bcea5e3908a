// The "$2$" digest: one SHA-1 compression of key bytes 3..66 from the
// standard initial state, printed as 39 hex digits.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "passwd/secret.hpp"
#include "passwd/sha1_compress.hpp"
#include "wto.h"

namespace {

constexpr std::size_t kHexDigits = 39;
constexpr char kPrefix[] = "$2$";

}  // namespace

extern "C" {

WTO_EXPORT void sha_init(uint32_t* state) {
  if (state == nullptr) return;
  state[0] = 0x67452301u;
  state[1] = 0xEFCDAB89u;
  state[2] = 0x98BADCFEu;
  state[3] = 0x10325476u;
  state[4] = 0xC3D2E1F0u;
}

WTO_EXPORT void sha_hash(const unsigned char* block, uint32_t* state) {
  if (block == nullptr || state == nullptr) return;
  wto::passwd::Compress(block, state);
}

WTO_EXPORT void do_sha_hash(uint32_t* state, const unsigned char* block) {
  sha_init(state);
  sha_hash(block, state);
}

WTO_EXPORT char* sprint_sha1_hash(const uint32_t* state) {
  if (state == nullptr) return nullptr;
  auto* text = static_cast<char*>(std::malloc(sizeof kPrefix - 1 + kHexDigits + 1));
  if (text == nullptr) return nullptr;
  static constexpr char kHex[] = "0123456789abcdef";
  char* out = text;
  for (char c : std::string_view(kPrefix)) *out++ = c;
  // Two digits a byte, most significant first; the 40th digit lands where
  // the terminator goes and is overwritten by it.
  for (int word = 0; word < 5; ++word) {
    for (int shift = 24; shift >= 0; shift -= 8) {
      const unsigned byte = (state[word] >> shift) & 0xFF;
      *out++ = kHex[byte >> 4];
      *out++ = kHex[byte & 0xF];
    }
  }
  text[sizeof kPrefix - 1 + kHexDigits] = '\0';
  return text;
}

WTO_EXPORT char* sha1_crypt(const char* key) {
  if (key == nullptr) return nullptr;
  std::uint32_t state[5];
  do_sha_hash(state, reinterpret_cast<const unsigned char*>(key) + 3);
  char* text = sprint_sha1_hash(state);
  explicit_bzero(state, sizeof state);
  wto::passwd::BurnStack<wto::passwd::kDigestFrames>();
  return text;
}

}  // extern "C"
