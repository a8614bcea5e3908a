/*
 * Passes each request straight to the service and leaves the peer's credentials unused.
 */
#include "daemon/dispatch.hpp"

#include "daemon/service.hpp"

namespace cfgtree {

bool Dispatch(const Peer& /*peer*/, const wire::Request& request, std::string& out, Service& service,
              std::uint64_t id) {
  return service.Handle(request, out, id);
}

}  // namespace cfgtree
