// Test builds only (the faulty daemon, whose Dispatch in fault_hook.cpp
// takes the place of dispatch.cpp's): a daemon that makes one chosen request
// of one client process go wrong, so tests can stop a client at any request
// of an operation.
//
// Armed by a SET of "/.fault" with the value "ACTION N PID": the Nth request
// from then on of the process PID (as SO_PEERCRED told it at accept) is, by
// ACTION,
//   kill   not served: PID is killed with SIGKILL
//   fail   not served: answered -EIO
//   mute   not served and never answered
//   count  served (nothing goes wrong; N is ignored)
//   nodel  every delete of "wto" from then on answered -EIO, as a daemon
//          that refuses it for good would (N is ignored); the rest served
// A GET of "/.fault" gives the number of PID's requests seen since arming.
// The hook acts once (nodel: until armed again), then only counts.
#pragma once

#include <sys/types.h>

#include <string>

#include "cfgtree/wire.hpp"

namespace cfgtree::fault {

// True when the request of process `pid` was taken care of here (any reply
// is in `out`); false when it is to be served as usual.
bool Intercept(pid_t pid, const wire::Request& request, std::string& out);

}  // namespace cfgtree::fault
