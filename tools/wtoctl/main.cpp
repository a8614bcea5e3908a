// wtoctl: the login table from the device's shell. Each subcommand is one
// call of the library.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>
#include <string_view>

#include "wto.h"
#ifdef WTOCTL_HAVE_PASSWD
#include "passwd_command.hpp"
#endif

namespace {

constexpr int kOk = 0;
constexpr int kNo = 1;      // the answer is "no": not active, no record, no match
constexpr int kUsage = 2;   // wrong words on the command line
constexpr int kFailed = 3;  // the private tree could not be reached

using Args = std::span<char*>;

struct Command {
  std::string_view name;
  std::string_view operands;
  std::string_view summary;
  int arity;
  int (*run)(Args args);
};

int Usage(const char* fmt, const char* what) {
  std::fprintf(stderr, "wtoctl: ");
  std::fprintf(stderr, fmt, what);
  std::fprintf(stderr, "\nTry 'wtoctl --help'.\n");
  return kUsage;
}

bool StartDaemon() {
  if (init_xml_daemon() == 0) return true;
  std::fprintf(stderr, "wtoctl: the private tree daemon did not start (is cfgtree on PATH?)\n");
  return false;
}

const char* Meaning(int code) {
  switch (code) {
    case WTO_ACTIVE: return "active: last activity refreshed";
    case WTO_NOT_LOGGED_IN: return "not logged in";
    case WTO_BAD_ARGUMENT: return "empty name or malformed address";
    case WTO_NO_SETTING: return "no idle setting (is the platform tree running?)";
    case WTO_OTHER_ADDRESS: return "logged in from another address; nothing changed";
    case WTO_TIMED_OUT: return "timed out: the record was removed";
    default: return "unknown result";
  }
}

// Whether `name` has a record now, as a later operation will find it; false
// also when the table cannot be read.
bool Recorded(const char* name) { return wto_getTime(name, "::1") >= 0; }

// Whether the table answers at all (a missing table is an empty one).
bool TableReadable() {
  char count[32];
  const int rc = wto_xml_get_str("/wto/count", sizeof count, count);
  return rc == 0 || rc == -ENOENT;
}

int Login(Args args) {
  const char* name = args[0];
  const char* ip = args[1];
  if (name[0] == '\0' || std::strlen(name) >= sizeof(wto_node::name))
    return Usage("a user name has 1 to 127 characters: '%s'", name);
  for (const char* c = name; *c != '\0'; ++c) {
    if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7f) return Usage("a user name has no control characters%s", "");
  }
  if (!isValidIpAddress(ip)) return Usage("not an IPv4 or IPv6 address: '%s'", ip);
  if (!StartDaemon()) return kFailed;
  wto_setTime(name, ip);
  // The library reports nothing: a table it could not read or write is
  // left as it was.
  if (!Recorded(name)) {
    std::fprintf(stderr, "wtoctl: the login of '%s' could not be stored\n", name);
    return kFailed;
  }
  std::printf("%s logged in from %s\n", name, ip);
  return kOk;
}

int Check(Args args) {
  if (!StartDaemon()) return kFailed;
  const int code = wto_chkTime(args[0], args[1]);
  std::printf("%d %s\n", code, Meaning(code));
  return code == WTO_ACTIVE ? kOk : kNo;
}

int Idle(Args args) {
  if (!StartDaemon()) return kFailed;
  const int seconds = wto_getTime(args[0], args[1]);
  if (seconds == -1) {
    std::fprintf(stderr, "wtoctl: no record of '%s' (or a malformed address)\n", args[0]);
    return kNo;
  }
  std::printf("%d\n", seconds);
  return kOk;
}

int Logout(Args args) {
  if (!StartDaemon()) return kFailed;
  wto_delTime(args[0]);
  if (Recorded(args[0]) || !TableReadable()) {
    std::fprintf(stderr, "wtoctl: the logout of '%s' could not be done\n", args[0]);
    return kFailed;
  }
  return kOk;
}

int LogoutAll(Args) {
  if (!StartDaemon()) return kFailed;
  const int rc = wto_delAllTime();
  if (rc == 0) return kOk;
  std::fprintf(stderr, "wtoctl: logout-all failed: %s\n", std::strerror(-rc));
  return kFailed;
}

int Reset(Args) {
  if (!StartDaemon()) return kFailed;
  wto_resetTime();
  return kOk;
}

int Purge(Args) {
  if (!StartDaemon()) return kFailed;
  wto_delTimeoutNode();
  return kOk;
}

#ifdef WTOCTL_HAVE_PASSWD
int Passwd(Args args) {
  char verb[] = "passwd";
  char* argv[] = {verb, args[0], nullptr};
  return wtoctl::RunPasswd(2, argv);
}
#endif

int Show(Args) {
  if (!StartDaemon()) return kFailed;
  wto_showAll();
  return kOk;
}

constexpr Command kCommands[] = {
    {"login", "NAME IP", "record a login of NAME from IP now", 2, Login},
    {"check", "NAME IP", "check a request of NAME from IP; exit 0 only when active", 2, Check},
    {"idle", "NAME IP", "print the seconds since NAME's last activity", 2, Idle},
    {"logout", "NAME", "remove NAME's record", 1, Logout},
    {"logout-all", "", "remove every record", 0, LogoutAll},
    {"reset", "", "restart every user's idle clock", 0, Reset},
    {"purge", "", "remove every record that has timed out", 0, Purge},
    {"show", "", "print the table and the timeout", 0, Show},
#ifdef WTOCTL_HAVE_PASSWD
    {"passwd", "NAME", "check NAME's password (read from stdin or the terminal)", 1, Passwd},
#endif
};

int Help(FILE* out) {
  std::fprintf(out, "usage: wtoctl COMMAND [ARGS]\n\nThe device's table of logged-in users.\n\nCommands:\n");
  for (const Command& c : kCommands) {
    char head[40];
    std::snprintf(head, sizeof head, "%.*s %.*s", static_cast<int>(c.name.size()), c.name.data(),
                  static_cast<int>(c.operands.size()), c.operands.data());
    std::fprintf(out, "  %-22s %.*s\n", head, static_cast<int>(c.summary.size()), c.summary.data());
  }
  std::fprintf(out,
               "\nExit status: 0 success, 1 the answer is no (not active, no record, no match),\n"
               "2 usage error, 3 the private tree daemon could not be reached.\n");
  return kOk;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    Help(stderr);
    return kUsage;
  }
  const std::string_view verb = argv[1];
  if (verb == "--help" || verb == "-h" || verb == "help") return Help(stdout);
  for (const Command& c : kCommands) {
    if (c.name != verb) continue;
    if (argc - 2 != c.arity) {
      std::fprintf(stderr, "usage: wtoctl %.*s %.*s\n", static_cast<int>(c.name.size()), c.name.data(),
                   static_cast<int>(c.operands.size()), c.operands.data());
      return kUsage;
    }
    return c.run(Args(argv + 2, static_cast<size_t>(c.arity)));
  }
  return Usage("unknown command '%s'", argv[1]);
}
