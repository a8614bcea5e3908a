/*
 * Builds the expected "$2$" text with OpenSSL: ReferenceStoredHash copies the password into a
 * zeroed buffer, runs ReferenceCompress once from the SHA-1 initial state over the 64 bytes at
 * offset 3, and has ReferenceText print the result.
 */
#include "reference_digest.hpp"

#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace wto::test {

DigestState ReferenceCompress(const unsigned char* block, DigestState state) {
  // OpenSSL reads words big-endian: hand it each word's bytes reversed.
  unsigned char big_endian[64];
  // i & ~3 is the first byte of the word and 3 - (i & 3) counts back within it: i = 4..7 takes
  // block bytes 7, 6, 5, 4.
  for (int i = 0; i < 64; ++i) big_endian[i] = block[(i & ~3) + 3 - (i & 3)];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  SHA_CTX context{};
  context.h0 = state[0];
  context.h1 = state[1];
  context.h2 = state[2];
  context.h3 = state[3];
  context.h4 = state[4];
  SHA1_Transform(&context, big_endian);
#pragma GCC diagnostic pop
  return {context.h0, context.h1, context.h2, context.h3, context.h4};
}

std::string ReferenceText(const DigestState& state) {
  char text[64];
  std::snprintf(text, sizeof text, "$2$%08x%08x%08x%08x%08x", state[0], state[1], state[2], state[3], state[4]);
  return std::string(text).substr(0, 42);
}

std::string ReferenceStoredHash(const std::string& password) {
  unsigned char buffer[512] = {};
  std::memcpy(buffer, password.data(), std::min(password.size(), sizeof buffer));
  const DigestState initial = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
  return ReferenceText(ReferenceCompress(buffer + 3, initial));
}

}  // namespace wto::test
