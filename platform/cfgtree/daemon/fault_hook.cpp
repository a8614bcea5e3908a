/*
 * Requests pass through the hook before the service sees them. One to the control key arms the
 * hook or reads its counter; others are matched by pid and count against a single record shared by
 * all connections. Arming replaces that record whole, so the count restarts at zero.
 */
#include "daemon/fault_hook.hpp"

#include <sys/types.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string_view>

#include "daemon/dispatch.hpp"
#include "daemon/service.hpp"

namespace cfgtree::fault {
namespace {

constexpr std::string_view kControl = "/.fault";

enum class Action { kNone, kKill, kFail, kMute, kNoDel };

struct Armed {
  Action action = Action::kNone;
  long at = 0;
  pid_t pid = -1;
  long seen = 0;
};
Armed armed;

int Arm(std::string_view value) {
  char action[16] = {};
  long at = 0;
  long pid = 0;
  const std::string text(value);
  if (std::sscanf(text.c_str(), "%15s %ld %ld", action, &at, &pid) != 3) return -EINVAL;
  const std::string_view name(action);
  // Filled aside so that a bad value leaves the earlier arming in force; "count" keeps the default
  // kNone.
  Armed next;
  if (name == "kill") next.action = Action::kKill;
  else if (name == "fail") next.action = Action::kFail;
  else if (name == "mute") next.action = Action::kMute;
  else if (name == "nodel") next.action = Action::kNoDel;
  else if (name != "count") return -EINVAL;
  next.at = at;
  next.pid = static_cast<pid_t>(pid);
  armed = next;
  return 0;
}

}  // namespace

bool Intercept(pid_t pid, const wire::Request& request, std::string& out) {
  // Answered ahead of the counter, so control requests never shift which request is the Nth, even
  // from the watched process.
  if (request.key == kControl) {
    if (request.op == wire::Op::kSet) {
      wire::AppendReply(out, Arm(request.value));
    } else {
      const std::string seen = std::to_string(armed.seen);
      wire::AppendReply(out, 0, seen);
    }
    return true;
  }
  if (armed.pid < 0 || pid != armed.pid) return false;
  ++armed.seen;
  if (armed.action == Action::kNoDel) {
    if (request.op != wire::Op::kDel || request.key != "wto") return false;
    wire::AppendReply(out, -EIO);
    return true;
  }
  // With "fail 3 PID", requests 1 and 2 pass and the third matches; an N below 1 never matches,
  // since seen is at least 1 here.
  if (armed.action == Action::kNone || armed.seen != armed.at) return false;
  const Action action = armed.action;
  armed.action = Action::kNone;
  switch (action) {
    case Action::kKill: ::kill(armed.pid, SIGKILL); return true;
    case Action::kFail: wire::AppendReply(out, -EIO); return true;
    // True with nothing appended: the caller takes the request as finished, not as one answered
    // later.
    case Action::kMute: return true;
    case Action::kNoDel:
    case Action::kNone: break;
  }
  return false;
}

}  // namespace cfgtree::fault

namespace cfgtree {

// The faulty daemon's Dispatch: the hook first, then the service.
bool Dispatch(const Peer& peer, const wire::Request& request, std::string& out, Service& service, std::uint64_t id) {
  return fault::Intercept(peer.pid, request, out) || service.Handle(request, out, id);
}

}  // namespace cfgtree
