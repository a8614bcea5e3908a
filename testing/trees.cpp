/*
 * Starts the platform's tree daemon first and only then stores the idle minutes in it as decimal
 * text, since the setting goes through its socket.
 */
#include "trees.hpp"

#include <stdexcept>
#include <string>

#include "sandbox.hpp"

namespace wto::sandbox {

pid_t StartPlatformTree(int idle_minutes) {
  const pid_t pid = StartDaemon("system", kPlatformSocket);
  const std::string minutes = std::to_string(idle_minutes);
  if (cfgtreec_set(kPlatformSocket, 0, WTO_IDLE_SETTING, minutes.c_str()) != 0)
    throw std::runtime_error("cannot set " WTO_IDLE_SETTING " in the platform tree");
  return pid;
}

}  // namespace wto::sandbox
