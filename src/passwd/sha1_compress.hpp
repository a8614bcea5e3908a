// The SHA-1 compression of one 64-byte block whose sixteen words are read
// little-endian (byte 4i lowest), with no padding and no length: the core of
// the "$2$" password digest.
#pragma once

#include <cstdint>

namespace wto::passwd {

using CompressFunction = void (*)(const unsigned char* block, std::uint32_t* state);

// Plain C++, any host.
void CompressPortable(const unsigned char* block, std::uint32_t* state);
// The x86 SHA extensions; only on a CPU where HasShaExtensions() holds.
void CompressShaExtensions(const unsigned char* block, std::uint32_t* state);
bool HasShaExtensions();

// The fastest of the above for this CPU, chosen once.
CompressFunction BestCompress();

}  // namespace wto::passwd
