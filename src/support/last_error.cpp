#include "support/last_error.hpp"

#include <cstring>

#include "wto.h"

namespace wto {
namespace {

thread_local char t_last[256];

}  // namespace

void SetLastError(std::string_view why) noexcept {
  std::size_t n = why.size() < sizeof t_last - 1 ? why.size() : sizeof t_last - 1;
  // Not in the middle of a UTF-8 sequence: a path may hold any bytes.
  if (n < why.size()) {
    while (n > 0 && (static_cast<unsigned char>(why[n]) & 0xC0) == 0x80) --n;
  }
  std::memcpy(t_last, why.data(), n);
  t_last[n] = '\0';
}

void ClearLastError() noexcept { t_last[0] = '\0'; }

}  // namespace wto

extern "C" const char* wto_lastError(void) { return wto::t_last; }
