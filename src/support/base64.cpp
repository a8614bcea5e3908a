// Base64 through libresolv's b64_ntop and b64_pton.
#include <netinet/in.h>
#include <resolv.h>

#include <cstring>

#include "wto.h"

extern "C" {

WTO_EXPORT int Encode_b64(char* target, const char* source, int size) {
  if (target == nullptr || source == nullptr || size <= 0) return -1;
  return b64_ntop(reinterpret_cast<const unsigned char*>(source), std::strlen(source), target,
                  static_cast<std::size_t>(size));
}

WTO_EXPORT int Decode_b64(unsigned char* target, const char* source, int size) {
  if (target == nullptr || source == nullptr || size <= 0) return -1;
  return b64_pton(source, target, static_cast<std::size_t>(size));
}

}  // extern "C"
