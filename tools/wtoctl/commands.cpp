#include "commands.hpp"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include <unistd.h>

#include "exit_codes.hpp"
#include "json.hpp"
#include "table_view.hpp"
#include "tree_access.hpp"
#include "wto.h"

namespace wtoctl {
namespace {

__attribute__((format(printf, 2, 3))) int Say(int status, const char* fmt, ...) {
  std::FILE* out = status == kDone || status == kNo ? stdout : stderr;
  if (out == stderr) std::fputs("wtoctl: ", out);
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(out, fmt, ap);
  va_end(ap);
  std::fputc('\n', out);
  return status;
}

int UsageError(const char* what, const char* text) { return wtoctl::UsageError(std::string(what) + ": '" + text + "'"); }

bool IsControlByte(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

bool HasControlByte(std::string_view text) { return std::any_of(text.begin(), text.end(), IsControlByte); }

// "" when the name can be a record's key, else why not.
const char* BadName(const char* name) {
  if (name[0] == '\0') return "a user name cannot be empty";
  if (std::strlen(name) >= sizeof(wto_node::name)) return "a user name has at most 127 characters";
  // The library refuses them too: printed, they could forge a line of the
  // listing or drive the terminal.
  if (HasControlByte(name)) return "a user name has no control characters";
  return nullptr;
}

int CheckName(const char* name) {
  // A name with control bytes is not echoed back to the terminal.
  if (const char* why = BadName(name)) return UsageError(why, HasControlByte(name) ? "..." : name);
  return kDone;
}

int CheckNameAndAddress(const char* name, const char* ip) {
  if (const int rc = CheckName(name); rc != kDone) return rc;
  if (!isValidIpAddress(ip)) return UsageError("not an IPv4 or IPv6 address", ip);
  return kDone;
}

// kDone once the private tree answers, else kUnavailable with the reason said.
int Open() {
  const std::string reason = OpenPrivateTree();
  if (reason.empty()) return kDone;
  return Say(kUnavailable, "cannot use the private tree: %s", reason.c_str());
}

// The table, or nullopt after saying that it cannot be read.
std::optional<Table> Read() {
  std::optional<Table> table = ReadTable();
  if (!table) Say(kUnavailable, "cannot use the private tree: the table cannot be read");
  return table;
}

// The table read before and after a change.
struct Tables {
  Table before;
  Table after;
};

// Opens the tree and runs `change` between two reads of the table; nullopt
// once the reason the tree cannot be used has been said (kUnavailable).
template <class Change>
std::optional<Tables> AroundChange(Change change) {
  if (Open() != kDone) return std::nullopt;
  std::optional<Table> before = Read();
  if (!before) return std::nullopt;
  change();
  std::optional<Table> after = Read();
  if (!after) return std::nullopt;
  return Tables{std::move(*before), std::move(*after)};
}

int NotTaken(const char* what, const char* detail) {
  return Say(kNotTaken, "%s did not take: %s", what, detail);
}

std::string Count(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The first record of `before` missing from `after` that may_go(record) does
// not allow to go: a change that took others with it.
template <class MayGo>
const Record* Lost(const Table& before, const Table& after, MayGo may_go) {
  for (const Record& r : before.records)
    if (!may_go(r) && after.Find(r.name) == nullptr) return &r;
  return nullptr;
}

// A name as read from the tree, with control bytes shown as "?": the
// library never stores them, but other writers of the tree might.
std::string Shown(std::string name) {
  std::replace_if(name.begin(), name.end(), IsControlByte, '?');
  return name;
}

std::string WentToo(const Record& r) { return "the record of " + Shown(r.name) + " went too"; }

const char* Meaning(int code) {
  switch (code) {
    case WTO_ACTIVE: return "active: last activity refreshed";
    case WTO_NOT_LOGGED_IN: return "not logged in";
    case WTO_BAD_ARGUMENT: return "empty name or malformed address";
    case WTO_NO_SETTING: return "no idle setting";
    case WTO_OTHER_ADDRESS: return "logged in from another address; nothing changed";
    case WTO_TIMED_OUT: return "timed out: the record was removed";
    default: return "unknown result";
  }
}

// What a result says, and for no idle setting, why there is none.
std::string Explained(int code) {
  if (code != WTO_NO_SETTING) return Meaning(code);
  return std::string(Meaning(code)) + ": " + NoIdleSettingReason();
}

}  // namespace

int UsageError(const std::string& what) {
  Say(kUsage, "%s", what.c_str());
  std::fputs("Try 'wtoctl --help'.\n", stderr);
  return kUsage;
}

int Login(Args args) {
  const char* name = args[0];
  const char* ip = args[1];
  if (const int rc = CheckNameAndAddress(name, ip); rc != kDone) return rc;
  const std::optional<Tables> t = AroundChange([&] { wto_setTime(name, ip); });
  if (!t) return kUnavailable;
  const Record* r = t->after.Find(name);
  if (r == nullptr) return NotTaken("the login", ("no record of " + std::string(name) + " afterwards").c_str());
  if (r->ip != ip || r->login != 1)
    return NotTaken("the login", ("the record of " + std::string(name) + " says " + r->ip + ", login " +
                                  std::to_string(r->login)).c_str());
  if (const Record* lost = Lost(t->before, t->after, [](const Record&) { return false; }))
    return NotTaken("the login", WentToo(*lost).c_str());
  Say(kDone, "%s logged in from %s", name, ip);
  // The login is stored, but no check can vouch for it.
  if (IdleMinutes() == -1)
    Say(kUsage, "warning: no idle setting, so every check answers 4: %s", NoIdleSettingReason().c_str());
  return kDone;
}

int Check(Args args) {
  const char* name = args[0];
  const char* ip = args[1];
  if (const int rc = CheckNameAndAddress(name, ip); rc != kDone) return rc;
  int32_t start = 0;
  int code = 0;
  const std::optional<Tables> t = AroundChange([&] {
    start = wto_get_uptime();
    code = wto_chkTime(name, ip);
  });
  if (!t) return kUnavailable;
  const Record* r = t->after.Find(name);
  if (code == WTO_TIMED_OUT && r != nullptr) return NotTaken("removing the timed-out record", "it is still there");
  // An active check refreshes the last activity, unless there is no
  // timeout at all (then it changes nothing).
  if (code == WTO_ACTIVE && t->before.Find(name) != nullptr) {
    if (r == nullptr) return NotTaken("refreshing the last activity", "the record is gone");
    const int32_t now = wto_get_uptime();
    if (Elapsed(now, r->time) > Elapsed(now, start) && IdleMinutes() != 0)
      return NotTaken("refreshing the last activity", "its time is unchanged");
  }
  if (const Record* lost = Lost(t->before, t->after, [&](const Record& x) { return x.name == name; }))
    return NotTaken("the check", WentToo(*lost).c_str());
  return Say(code == WTO_ACTIVE ? kDone : kNo, "%d %s", code, Explained(code).c_str());
}

int Idle(Args args) {
  const char* name = args[0];
  const char* ip = args[1];
  if (const int rc = CheckNameAndAddress(name, ip); rc != kDone) return rc;
  if (const int rc = Open(); rc != kDone) return rc;
  int seconds = wto_getTime(name, ip);
  // -1 is also the idle time of a record stamped one second ahead of our
  // clock: the table tells which.
  if (seconds == -1) {
    const std::optional<Table> table = Read();
    if (!table) return kUnavailable;
    const Record* r = table->Find(name);
    if (r == nullptr) return Say(kNo, "no record of %s", name);
    seconds = Elapsed(wto_get_uptime(), r->time);
  }
  // Negative when the record was stamped ahead of our clock (by a caller
  // whose monotonic clock is ahead: another time namespace); printed as it is.
  return Say(kDone, "%s idle for %d %s", name, seconds, seconds == 1 ? "second" : "seconds");
}

int Logout(Args args) {
  const char* name = args[0];
  if (const int rc = CheckName(name); rc != kDone) return rc;
  if (const int rc = Open(); rc != kDone) return rc;
  const std::optional<Table> before = Read();
  if (!before) return kUnavailable;
  if (before->Find(name) == nullptr) return Say(kNo, "no record of %s", name);
  wto_delTime(name);
  const std::optional<Table> after = Read();
  if (!after) return kUnavailable;
  if (after->Find(name) != nullptr) return NotTaken("the logout", "the record is still there");
  if (const Record* lost = Lost(*before, *after, [&](const Record& x) { return x.name == name; }))
    return NotTaken("the logout", WentToo(*lost).c_str());
  return Say(kDone, "%s logged out", name);
}

int LogoutAll(Args) {
  if (const int rc = Open(); rc != kDone) return rc;
  const std::optional<Table> before = Read();
  if (!before) return kUnavailable;
  if (const int rc = wto_delAllTime(); rc != 0) return NotTaken("logout-all", std::strerror(-rc));
  const std::optional<Table> after = Read();
  if (!after) return kUnavailable;
  if (!after->records.empty())
    return NotTaken("logout-all", (Count(after->records.size(), "record is", "records are") + " left").c_str());
  return Say(kDone, "removed every record (%s)", Count(before->records.size(), "record", "records").c_str());
}

int Reset(Args) {
  int32_t start = 0;
  const std::optional<Tables> t = AroundChange([&] {
    start = wto_get_uptime();
    wto_resetTime();
  });
  if (!t) return kUnavailable;
  if (const Record* lost = Lost(t->before, t->after, [](const Record&) { return false; }))
    return NotTaken("reset", WentToo(*lost).c_str());
  const int32_t now = wto_get_uptime();
  for (const Record& r : t->after.records)
    if (Elapsed(now, r.time) > Elapsed(now, start))
      return NotTaken("reset", ("the idle clock of " + Shown(r.name) + " was not restarted").c_str());
  return Say(kDone, "restarted %s", Count(t->after.records.size(), "idle clock", "idle clocks").c_str());
}

int Purge(Args) {
  int idle = 0;
  int32_t start = 0;
  const std::optional<Tables> t = AroundChange([&] {
    idle = IdleMinutes();
    start = wto_get_uptime();
    wto_delTimeoutNode();
  });
  if (!t) return kUnavailable;
  const int64_t limit = int64_t{idle} * 60;
  if (idle > 0) {
    for (const Record& r : t->after.records)
      if (Elapsed(start, r.time) > limit)
        return NotTaken("the purge", ("the record of " + Shown(r.name) + " timed out but is still there").c_str());
  }
  // Only what has timed out by now may have gone.
  const int32_t now = wto_get_uptime();
  if (const Record* lost =
          Lost(t->before, t->after, [&](const Record& r) { return idle > 0 && Elapsed(now, r.time) > limit; }))
    return NotTaken("the purge", WentToo(*lost).c_str());
  const size_t had = t->before.records.size();
  const size_t purged = had > t->after.records.size() ? had - t->after.records.size() : 0;
  const char* note = idle == 0 ? " (no idle timeout: nothing times out)"
                     : idle < 0 ? " (no idle setting in the platform tree)"
                                : "";
  return Say(kDone, "purged %zu of %s%s", purged, Count(had, "record", "records").c_str(), note);
}

int Show(Args args) {
  const bool json = !args.empty();
  if (json && std::string_view(args[0]) != "--json") return UsageError("show takes only --json", args[0]);
  if (const int rc = Open(); rc != kDone) return rc;
  if (!json) {
    // The listing prints nothing at all for an empty table, as scripts
    // expect; a person at a terminal is told so.
    if (::isatty(STDOUT_FILENO) == 1) {
      const std::optional<Table> table = Read();
      if (!table) return kUnavailable;
      if (table->records.empty()) {
        const int idle = IdleMinutes();
        if (idle == -1) return Say(kDone, "the table is empty; no idle setting: %s", NoIdleSettingReason().c_str());
        return Say(kDone, "the table is empty; system timeout is (%lld) sec", static_cast<long long>(idle) * 60);
      }
    }
    wto_showAll();
    return kDone;
  }
  const std::optional<Table> table = Read();
  if (!table) return kUnavailable;
  std::printf("%s\n", TableJson(*table, IdleMinutes(), wto_get_uptime()).c_str());
  return kDone;
}

}  // namespace wtoctl
