// The two trees the login table lives between, as the tests, the bench and
// wto-stress reach them inside the sandbox.
#pragma once

#include <sys/types.h>

#include "cfgtreec.h"
#include "wto.h"

namespace wto::sandbox {

// The private tree libwto keeps its table in, and the platform's own tree
// that holds the idle setting.
inline constexpr const char* kPrivateSocket = WTO_XML_SOCKET;
inline constexpr const char* kPlatformSocket = CFGTREEC_PLATFORM_SOCKET;

// Starts the platform tree and sets its idle time to `idle_minutes`;
// returns the daemon's pid. Throws std::runtime_error when either fails.
pid_t StartPlatformTree(int idle_minutes);

}  // namespace wto::sandbox
