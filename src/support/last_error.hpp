// What the calling thread's last library call has to say beyond its
// result: why it refused or failed where the result cannot tell, or what
// it dropped on the way (wto_lastError). Cleared as each call begins.
#pragma once

#include <string_view>

namespace wto {

// Keeps `why` (cut to fit, at a character boundary) for the thread; a
// later note of the same call replaces it.
void SetLastError(std::string_view why) noexcept;
void ClearLastError() noexcept;

}  // namespace wto
