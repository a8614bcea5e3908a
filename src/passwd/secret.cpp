#include "passwd/secret.hpp"

namespace wto::passwd {

// Deep enough for the digest and the frames of libxcrypt's hashing that run
// on the stack; the allocation is the caller's, not a copy of anything.
[[gnu::noinline]] void BurnStack() {
  char area[4096];
  explicit_bzero(area, sizeof area);
  asm volatile("" : : "r"(area) : "memory");
}

}  // namespace wto::passwd
