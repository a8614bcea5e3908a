#include "commands.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include <arpa/inet.h>
#include <unistd.h>

#include "exit_codes.hpp"
#include "json.hpp"
#include "table_address.hpp"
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

int CheckName(const char* name) {
  // The library's own rule, and its word on what is wrong. A name with
  // control bytes is not echoed back to the terminal: printed, it could
  // forge a line or drive the terminal.
  if (wto_isValidName(name) == 1) return kDone;
  const std::string why = wto_lastError();
  const std::string_view text = name != nullptr ? name : "";
  const bool control = std::any_of(text.begin(), text.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
  return UsageError(why.c_str(), control ? "..." : text.data());
}

// The text pam_wto and the web admin record for `ip`: what inet_ntop
// writes, an IPv4-mapped address as its IPv4 text. Empty when it does not
// parse (isValidIpAddress has the last word on what is an address).
std::string WrittenForm(const char* ip) {
  return wto::programs::AddressTextOf(ip != nullptr ? ip : "").value_or("");
}

int CheckNameAndAddress(const char* name, const char* ip) {
  if (const int rc = CheckName(name); rc != kDone) return rc;
  if (!isValidIpAddress(ip)) return UsageError("not an IPv4 or IPv6 address", ip);
  // The library compares addresses as text: the address is used as typed,
  // and a form other than the one the other programs write never matches
  // their records.
  const std::string written = WrittenForm(ip);
  if (!written.empty() && written != ip)
    Say(kUsage, "warning: '%s' is used as typed; pam_wto and the web admin write this address as '%s', "
                "and addresses are compared as text", ip, written.c_str());
  return kDone;
}

// kDone once the private tree answers, else kUnavailable with the reason said.
int Open() {
  const std::string reason = OpenPrivateTree();
  if (reason.empty()) return kDone;
  return Say(kUnavailable, "cannot use the private tree: %s", reason.c_str());
}

// kDone once the arguments are good and the private tree answers, else
// the status after saying what is wrong.
int Ready(const char* name, const char* ip) {
  if (const int rc = CheckNameAndAddress(name, ip); rc != kDone) return rc;
  return Open();
}

// The table, or nullopt after saying that it cannot be read.
std::optional<Table> Read() {
  std::optional<Table> table = ReadTable();
  if (!table) Say(kUnavailable, "cannot use the private tree: the table cannot be read");
  return table;
}

// Says what a change's result (a twin of wto.h: 0 or -errno) means for
// `what`: kDone and nothing said for 0, else why it did not take.
int Outcome(const char* what, int rc) {
  switch (rc) {
    case 0: return kDone;
    case -EAGAIN: return Say(kNotTaken, "%s did not take: the table lock could not be had", what);
    case -EIO: return Say(kNotTaken, "%s did not take: the private tree failed the change", what);
    case -EINVAL: return Say(kUsage, "%s did not take: the library refused its arguments", what);
    default: return Say(kNotTaken, "%s did not take: %s", what, std::strerror(-rc));
  }
}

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
  if (const int rc = Ready(name, ip); rc != kDone) return rc;
  if (const int rc = Outcome("the login", wto_setTimeResult(name, ip)); rc != kDone) return rc;
  Say(kDone, "%s logged in from %s", name, ip);
  // The login is stored, but no check can vouch for it.
  if (IdleMinutes() == -1)
    Say(kUsage, "warning: no idle setting, so every check answers 4: %s", NoIdleSettingReason().c_str());
  return kDone;
}

int Check(Args args) {
  const char* name = args[0];
  const char* ip = args[1];
  if (const int rc = Ready(name, ip); rc != kDone) return rc;
  const int code = wto_chkTime(name, ip);
  // With the idle setting 0 the library answers active at once, for any
  // name: no record is read or refreshed.
  if (code == WTO_ACTIVE && IdleMinutes() == 0) {
    const std::optional<Table> table = ReadTable();
    const bool none = table && table->Find(name) == nullptr;
    return Say(kDone, "%d active: the idle setting is 0, so every request is active (%s)", code,
               none ? "no record of this user" : "last activity not refreshed");
  }
  return Say(code == WTO_ACTIVE ? kDone : kNo, "%d %s", code, Explained(code).c_str());
}

int Idle(Args args) {
  const char* name = args[0];
  const char* ip = args[1];
  if (const int rc = Ready(name, ip); rc != kDone) return rc;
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
  const int rc = wto_delTimeResult(name);
  if (rc == -ENOENT) return Say(kNo, "no record of %s", name);
  if (const int status = Outcome("the logout", rc); status != kDone) return status;
  return Say(kDone, "%s logged out", name);
}

int LogoutAll(Args) {
  if (const int rc = Open(); rc != kDone) return rc;
  if (const int rc = Outcome("logout-all", wto_delAllTime()); rc != kDone) return rc;
  return Say(kDone, "removed every record");
}

int Reset(Args) {
  if (const int rc = Open(); rc != kDone) return rc;
  if (const int rc = Outcome("reset", wto_resetTimeResult()); rc != kDone) return rc;
  return Say(kDone, "restarted every idle clock");
}

int Purge(Args) {
  if (const int rc = Open(); rc != kDone) return rc;
  const int idle = IdleMinutes();
  if (const int rc = Outcome("the purge", wto_delTimeoutNodeResult()); rc != kDone) return rc;
  if (idle == 0) return Say(kDone, "purged nothing (no idle timeout: nothing times out)");
  if (idle == -1) return Say(kDone, "purged nothing (no idle setting in the platform tree)");
  return Say(kDone, "purged the records idle for more than %d %s", idle, idle == 1 ? "minute" : "minutes");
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
