// wtoctl: the login table from the device's shell. Each subcommand is one
// call of the library, then a read of the table to say what happened.
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "commands.hpp"
#include "exit_codes.hpp"
#include "wto.h"
#include "passwd_command.hpp"

namespace {

using wtoctl::Args;

// One row of the dispatch table. main() checks the argument count against min_args and max_args
// before it calls run, so a handler may index args up to min_args - 1 unchecked, but must test the
// size before it reads an optional one.
struct Command {
  std::string_view name;
  std::string_view operands;
  std::string_view summary;
  int min_args;
  int max_args;
  int (*run)(Args args);
};

// Adapts RunPasswd to the signature the table needs; args[0] exists because the passwd row demands
// exactly one argument.
int Passwd(Args args) { return wtoctl::RunPasswd(args[0]); }

// Help() prints the rows in this order and main() dispatches from them, so a new subcommand needs
// only a row here and its handler.
constexpr Command kCommands[] = {
    {"login", "NAME IP", "record a login of NAME from IP now", 2, 2, wtoctl::Login},
    {"check", "NAME IP", "check a request of NAME from IP; exit 0 only when active", 2, 2, wtoctl::Check},
    {"idle", "NAME IP", "print the seconds since NAME's last activity", 2, 2, wtoctl::Idle},
    {"logout", "NAME", "remove NAME's record", 1, 1, wtoctl::Logout},
    {"logout-all", "", "remove every record", 0, 0, wtoctl::LogoutAll},
    {"reset", "", "restart every user's idle clock", 0, 0, wtoctl::Reset},
    {"purge", "", "remove every record that has timed out", 0, 0, wtoctl::Purge},
    {"show", "[--json]", "print the table and the timeout (an empty table: nothing, or a note on a terminal)",
     0, 1, wtoctl::Show},
    {"passwd", "NAME", "check NAME's password (read from stdin or the terminal)", 1, 1, Passwd},
};

void Help() {
  std::FILE* out = stdout;
  std::fprintf(out, "usage: wtoctl COMMAND [ARGS]\n\nThe device's table of logged-in users.\n\nCommands:\n");
  for (const Command& c : kCommands) {
    char head[40];
    // The precision arguments bound each string_view, which need not end in a zero byte. snprintf
    // cuts a head longer than 39 characters, and one over 22 pushes its summary out of the column.
    std::snprintf(head, sizeof head, "%.*s %.*s", static_cast<int>(c.name.size()), c.name.data(),
                  static_cast<int>(c.operands.size()), c.operands.data());
    std::fprintf(out, "  %-22s %.*s\n", head, static_cast<int>(c.summary.size()), c.summary.data());
  }
  std::fprintf(out,
               "  %-22s print this text\n"
               "  %-22s print the version\n\n"
               "Each command prints one line saying what happened. Exit status:\n"
               "  0  done\n"
               "  1  the answer is no: no record, not active, no match\n"
               "  2  usage: unknown command, wrong arguments, bad name or address (one line\n"
               "     \"wtoctl: ...\" naming it, then \"Try 'wtoctl --help'.\")\n"
               "  3  the private tree cannot be used (the reason follows: cfgtree not on\n"
               "     PATH, it did not come up, permission denied for this uid, not answering)\n"
               "  4  the change did not take, as the library reports it\n",
               "-h, --help, help", "--version");
}

// "login takes 2 arguments (NAME IP), not 1".
std::string WrongCount(const Command& c, int given) {
  const int most = c.max_args;
  // Unequal limits are worded by the upper one alone, which suits a minimum of 0: "show takes at
  // most 1 argument ([--json]), not 2".
  return std::string(c.name) + " takes " + (c.min_args == most ? "" : "at most ") + std::to_string(most) +
         (most == 1 ? " argument" : " arguments") + (c.operands.empty() ? "" : " (" + std::string(c.operands) + ")") +
         ", not " + std::to_string(given);
}

}  // namespace

int main(int argc, char** argv) {
  // Must precede the read of argv[1], which is null when no command is given.
  if (argc < 2) return wtoctl::UsageError("no command given");
  const std::string_view verb = argv[1];
  if (verb == "--help" || verb == "-h" || verb == "help") {
    Help();
    return wtoctl::kDone;
  }
  if (verb == "--version") {
    std::printf("wtoctl (libwto) %s\n", WTO_VERSION_STRING);
    return wtoctl::kDone;
  }
  for (const Command& c : kCommands) {
    if (c.name != verb) continue;
    // The program name and the verb are not counted: "wtoctl login bob" has argc 3, so given is 1,
    // below login's minimum of 2, and the handler is not run.
    const int given = argc - 2;
    if (given < c.min_args || given > c.max_args) return wtoctl::UsageError(WrongCount(c, given));
    return c.run(Args(argv + 2, static_cast<size_t>(given)));
  }
  // Reached only when no row has exactly this name; abbreviations are not accepted.
  return wtoctl::UsageError(std::string("unknown command '") + argv[1] + "'");
}
