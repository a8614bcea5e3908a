#include "inproc_transport.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>

#include "cfgtree/wire.hpp"
#include "check.hpp"
#include "channels.hpp"

namespace wto::fuzz {
namespace {

namespace wire = cfgtree::wire;

std::map<std::string, std::unique_ptr<cfgtree::Service>>& Services() {
  static std::map<std::string, std::unique_ptr<cfgtree::Service>> services;
  return services;
}

// A trap for a broken invariant of the framing itself.
unsigned long fail_from = 0;
unsigned long calls = 0;

// Each reset stands for daemons started anew, so a pin taken after it names
// another daemon than one taken before.
std::uint64_t generation = 1;

}  // namespace

// True when the call now under way must fail (used by Transact below).
bool InjectFailure();
bool InjectFailure() { return fail_from != 0 && ++calls >= fail_from; }

void FailFrom(unsigned long nth) {
  fail_from = nth;
  calls = 0;
}

cfgtree::Service& ServiceFor(const std::string& socket) {
  auto& slot = Services()[socket];
  if (!slot) slot = std::make_unique<cfgtree::Service>(socket.find("_wto") != std::string::npos ? "config" : "system");
  return *slot;
}

std::uint64_t Generation() { return generation; }

void ResetServices() {
  Services().clear();
  ++generation;
  FailFrom(0);
}

}  // namespace wto::fuzz

namespace cfgtreec {

int Transact(std::string_view socket, cfgtree::wire::Op op, std::string_view key, std::string_view value,
             Consumer consume, void* context) {
  namespace wire = cfgtree::wire;
  if (wto::fuzz::InjectFailure()) return -ECONNREFUSED;
  std::string frame;
  wire::AppendRequest(frame, op, key, value);
  wire::Request request;
  std::size_t size = 0;
  FUZZ_REQUIRE(wire::ParseRequest(frame, &request, &size) == wire::Parse::kOk && size == frame.size());
  std::string out;
  cfgtree::Service& service = wto::fuzz::ServiceFor(std::string(socket));
  if (!service.Handle(request, out, 1)) {
    // A reload answers once its worker is done.
    pollfd done{service.ReloadEvents(), POLLIN, 0};
    FUZZ_REQUIRE(::poll(&done, 1, 10000) == 1);
    for (const auto& finished : service.FinishReloads()) out += finished.reply;
  }
  wire::Reply reply;
  FUZZ_REQUIRE(wire::ParseReply(out, &reply, &size) == wire::Parse::kOk && size == out.size());
  if (reply.status == 0 && consume != nullptr) consume(reply.payload, context);
  return reply.status;
}

// One process serves every socket here, so a pin always names it, with the
// generation of its services for the daemon's start.
int Pin(std::string_view socket, std::int64_t* pid, std::uint64_t* start) {
  if (wto::fuzz::InjectFailure()) return -ECONNREFUSED;
  wto::fuzz::ServiceFor(std::string(socket));
  *pid = ::getpid();
  *start = wto::fuzz::Generation();
  return 0;
}

void Unpin(std::string_view) {}

}  // namespace cfgtreec
