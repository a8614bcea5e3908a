// The "$2$" digest computed another way, through OpenSSL's SHA-1
// compression, to check the library's against.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace wto::test {

using DigestState = std::array<std::uint32_t, 5>;

// One compression of the 64-byte block, its words read little-endian.
DigestState ReferenceCompress(const unsigned char* block, DigestState state);
// "$2$" and the first 39 hex digits of the state.
std::string ReferenceText(const DigestState& state);
// The stored "$2$" hash for password: bytes 3..66 of a zeroed buffer
// holding it.
std::string ReferenceStoredHash(const std::string& password);

}  // namespace wto::test
