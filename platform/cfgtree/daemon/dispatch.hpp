// Where a connection hands a request over. The daemon serves it
// (dispatch.cpp); the test build's faulty daemon links fault_hook.cpp in
// its place, which can make a chosen request go wrong first. The choice is
// made at link time, so the shipped daemon holds nothing of the hook.
#pragma once

#include <cstdint>
#include <string>

#include "cfgtree/wire.hpp"
#include "daemon/peer_limits.hpp"

namespace cfgtree {

class Service;

// Appends the reply to `request` of client `id` (process `peer`) to `out`
// and returns true, or returns false when the reply comes later, as
// Service::Handle does.
bool Dispatch(const Peer& peer, const wire::Request& request, std::string& out, Service& service, std::uint64_t id);

}  // namespace cfgtree
