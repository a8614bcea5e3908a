// The idle timeout and the arithmetic of the login stamps.
#pragma once

#include <cstdint>

#include "cfgtreec.h"
#include "wto.h"

namespace wto::login {

inline constexpr int32_t kNoTimeout = 0;   // every request is active
inline constexpr int32_t kNoSetting = -1;  // missing, or the platform tree unreachable

// The idle setting in minutes, from the platform's own tree.
inline int32_t ReadIdleMinutes() { return xml_get_int(WTO_IDLE_SETTING); }

// The limit in seconds saturates at the 32-bit bounds: a long setting
// never wraps into a short or negative limit. Stamps wrap, as every process
// computes them.
inline int32_t LimitSeconds(int32_t minutes) {
  constexpr int32_t kMax = INT32_MAX / 60;
  constexpr int32_t kMin = INT32_MIN / 60;
  if (minutes > kMax) return INT32_MAX;
  if (minutes < kMin) return INT32_MIN;
  return minutes * 60;
}
inline int32_t Elapsed(int32_t now, int32_t stamp) {
  return static_cast<int32_t>(static_cast<uint32_t>(now) - static_cast<uint32_t>(stamp));
}
// Elapsed equal to the limit is still active.
inline bool TimedOut(int32_t now, int32_t stamp, int32_t limit) { return Elapsed(now, stamp) > limit; }

}  // namespace wto::login
