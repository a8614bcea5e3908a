// Decode_b64 (and Encode_b64 on what it decoded) from libwto.
//
// Input: one byte choosing the target size, then the text. Checked: the
// decoder never writes past `size` bytes (guard bytes after the target stay
// intact); the result is -1 or at most size; a larger target gives the same
// bytes; the least room that works (one byte more than the result for padded
// text) is exact; decoded bytes without NUL encode back to a text that
// decodes to them again.
#include "check.hpp"
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "wto.h"

namespace {

constexpr std::size_t kGuard = 32;

// Decodes into a fresh target of `size` bytes followed by guard bytes.
int Decode(const std::string& text, int size, std::vector<unsigned char>* bytes) {
  std::vector<unsigned char> buffer(static_cast<std::size_t>(size) + kGuard, 0xA5);
  const int n = Decode_b64(buffer.data(), text.c_str(), size);
  for (std::size_t i = static_cast<std::size_t>(size); i < buffer.size(); ++i) FUZZ_REQUIRE(buffer[i] == 0xA5);
  if (n >= 0) bytes->assign(buffer.begin(), buffer.begin() + n);
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const int target = data[0] + 1;
  // The decoder sees the text up to its first NUL, and so does every check.
  const std::string text(reinterpret_cast<const char*>(data + 1), strnlen(reinterpret_cast<const char*>(data + 1), size - 1));
  std::vector<unsigned char> small;
  const int n = Decode(text, target, &small);
  FUZZ_REQUIRE(n >= -1 && n <= target);
  const int roomy_size = static_cast<int>(text.size()) + 8;
  std::vector<unsigned char> roomy;
  const int m = Decode(text, roomy_size, &roomy);
  if (n >= 0) FUZZ_REQUIRE(m == n && roomy == small);
  if (m > 0) {
    // A text that ends in padding needs one byte of room beyond the result
    // (b64_pton sets it to 0); whole groups need none.
    const auto last = text.find_last_not_of(" \t\n\v\f\r");
    const int room = m + (last != std::string::npos && text[last] == '=' ? 1 : 0);
    std::vector<unsigned char> tight;
    FUZZ_REQUIRE(Decode(text, room, &tight) == m && tight == roomy);
    if (room > 1) FUZZ_REQUIRE(Decode(text, room - 1, &tight) == -1);
  }
  if (m > 0 && std::memchr(roomy.data(), 0, roomy.size()) == nullptr) {
    const std::string plain(roomy.begin(), roomy.end());
    std::string encoded(plain.size() * 4 / 3 + 8, '\0');
    const int e = Encode_b64(encoded.data(), plain.c_str(), static_cast<int>(encoded.size()));
    FUZZ_REQUIRE(e > 0 && static_cast<std::size_t>(e) < encoded.size());
    encoded.resize(static_cast<std::size_t>(e));
    std::vector<unsigned char> back;
    FUZZ_REQUIRE(Decode(encoded, e, &back) == m && back == roomy);
  }
  return 0;
}
