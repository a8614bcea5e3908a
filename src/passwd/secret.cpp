#include "passwd/secret.hpp"

namespace wto::passwd {

namespace {

// The area is this frame's, not a copy of anything.
template <std::size_t Bytes>
[[gnu::noinline]] void Burn() {
  char area[Bytes];
  explicit_bzero(area, sizeof area);
  asm volatile("" : : "r"(area) : "memory");
}

}  // namespace

// Deep enough for the frames of libxcrypt's hashing that run on the stack.
void BurnStack() { Burn<4096>(); }

// Wiping 4 KiB took 40% of sha1_crypt's time, four times the compression
// itself; the digest's own frames fit well within 512 bytes.
void BurnDigestStack() { Burn<512>(); }

}  // namespace wto::passwd
