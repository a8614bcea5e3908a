// The process's connections, one per socket path, behind one lock so two
// threads never interleave frames. A few sockets are in use at most; the
// least recently used connection is dropped past that.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cfgtree/wire.hpp"

namespace cfgtreec {

// Receives the reply's payload on status 0, with the lock held.
using Consumer = void (*)(std::string_view payload, void* context);

// One round trip to the daemon at `socket`. Returns the daemon's status or
// a negative errno of the transport (-ENOMEM when memory ran out), and sets
// the thread's last error.
int Transact(std::string_view socket, cfgtree::wire::Op op, std::string_view key, std::string_view value,
             Consumer consume = nullptr, void* context = nullptr);

// Pins the connection to `socket` to the daemon serving it now, connecting
// if needed, and tells that daemon's identity; until the matching Unpin no
// request to `socket` reaches another daemon. 0 or a negative errno (and
// the thread's last error).
int Pin(std::string_view socket, std::int64_t* pid, std::uint64_t* start);
void Unpin(std::string_view socket);

}  // namespace cfgtreec
