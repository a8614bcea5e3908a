// The library's one buffer for crypt(3) results handed out by pw_encrypt.
#pragma once

#include <cstddef>

namespace wto::passwd {

inline constexpr std::size_t kCryptResultSize = 128;

// True when text is the static crypt result buffer (not to be freed).
bool IsCryptResult(const char* text);
// Clears the static buffer once its result has been used.
void WipeCryptResult();

}  // namespace wto::passwd
