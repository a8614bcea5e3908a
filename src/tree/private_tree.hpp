// The library's private configuration tree: where its daemon listens and how
// it is started.
#pragma once

#include "wto.h"

namespace wto::tree {

inline constexpr const char* kSocket = WTO_XML_SOCKET;
inline constexpr const char* kStartCommand = WTO_XML_DAEMON_COMMAND;
// The program the command runs, as PATH finds it.
inline constexpr const char* kDaemonProgram = "cfgtree";

// The requests that change the private tree, as the library's own writers
// send them: under the table lock, which moves the change count itself
// (login/table_copy.hpp). The exported wto_xml_* wrappers are these and a
// move of the count after them.
int Set(const char* path, const char* value);
int Del(const char* path);

}  // namespace wto::tree
