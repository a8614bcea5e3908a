#include <ctime>

#include "wto.h"

extern "C" int32_t wto_get_uptime(void) {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  // Whole seconds only, cut to 32 bits: every process compares these stamps.
  return static_cast<int32_t>(now.tv_sec);
}
