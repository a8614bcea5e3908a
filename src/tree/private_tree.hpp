// The library's private configuration tree: where its daemon listens and how
// it is started.
#pragma once

#include "wto.h"

namespace wto::tree {

inline constexpr const char* kSocket = WTO_XML_SOCKET;
inline constexpr const char* kStartCommand = WTO_XML_DAEMON_COMMAND;
// The program the command runs, as PATH finds it.
inline constexpr const char* kDaemonProgram = "cfgtree";

}  // namespace wto::tree
