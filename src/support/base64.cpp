// Base64 through libresolv's b64_ntop and b64_pton.
#include <netinet/in.h>
#include <resolv.h>

#include <cstring>
#include <vector>

#include "wto.h"

extern "C" {

WTO_EXPORT int Encode_b64(char* target, const char* source, int size) {
  if (target == nullptr || source == nullptr || size <= 0) return -1;
  return b64_ntop(reinterpret_cast<const unsigned char*>(source), std::strlen(source), target,
                  static_cast<std::size_t>(size));
}

WTO_EXPORT int Decode_b64(unsigned char* target, const char* source, int size) {
  if (target == nullptr || source == nullptr || size <= 0) return -1;
  // b64_pton stores the spare bits of a final partial group one byte past
  // the decoded data, so it refuses a target of exactly the decoded size:
  // decode into one more byte and copy what was decoded.
  std::vector<unsigned char> room(static_cast<std::size_t>(size) + 1);
  const int n = b64_pton(source, room.data(), room.size());
  if (n < 0 || n > size) return -1;
  std::memcpy(target, room.data(), static_cast<std::size_t>(n));
  return n;
}

}  // extern "C"
