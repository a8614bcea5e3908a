// The SHA-1 compression of one 64-byte block whose sixteen words are read
// little-endian (byte 4i lowest), with no padding and no length: the core of
// the "$2$" password digest. Plain C++ for any host: one compression per
// password check is nanoseconds beside the shadow file and crypt(3).
#pragma once

#include <cstdint>

namespace wto::passwd {

void Compress(const unsigned char* block, std::uint32_t* state);

}  // namespace wto::passwd
