// cfgtreectl: reads and changes a cfgtree daemon's tree from the shell.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "cfgtree/wire.hpp"
#include "cfgtreec.h"
#include "wait.hpp"

namespace {

using cfgtree::wire::kMaxValue;
using cfgtree::wire::kPlatformSocket;
// The two statuses let a script tell a request that failed from a command line that was never
// sent.
constexpr int kFailed = 1;
constexpr int kUsage = 2;

void Usage() {
  std::printf(
      "usage: cfgtreectl [-s SOCKET] [--wait SECS] [COMMAND]\n"
      "Reads and changes the tree of the cfgtree daemon at SOCKET.\n"
      "Options (in this order, before the command):\n"
      "  -s SOCKET         the daemon's socket (default %s)\n"
      "  --wait SECS       first wait up to SECS seconds (0 to 86400) for the daemon\n"
      "                    to answer (exit 1 if it does not); alone, only wait\n"
      "  -h, --help        print this text\n"
      "  --version         print the version\n"
      "Commands:\n"
      "  get PATH          print the node's text and a newline (exit 1: no node)\n"
      "  set PATH VALUE    set the node's text, creating missing parents\n"
      "  del PATH          remove the node and its subtree\n"
      "  dump FILE         write the tree to the XML file\n"
      "  reload FILE       replace the tree with the XML file's\n"
      "Exit status: 0 done, 1 the request failed (the reason on standard error),\n"
      "2 usage error.\n",
      kPlatformSocket);
}

// One line naming what is wrong with the command line, then the pointer to
// the help.
int UsageError(const std::string& what) {
  std::fprintf(stderr, "cfgtreectl: %s\nTry 'cfgtreectl --help'.\n", what.c_str());
  return kUsage;
}

// Passes 0 through and turns every other rc into kFailed, so the shell sees no errno value. The
// reason is the client's last error, so no other client call should come between the failed one
// and this.
int Report(const char* what, const char* arg, int rc) {
  if (rc == 0) return 0;
  std::fprintf(stderr, "cfgtreectl: %s %s: %s\n", what, arg, cfgtreec_last_error());
  return kFailed;
}

struct Command {
  const char* name;
  int args;
  const char* arg_names;
};

// Each name needs its own branch in Run, except reload, which takes whatever is left: an entry
// added only here would reload a file.
constexpr Command kCommands[] = {
    {"get", 1, "PATH"}, {"set", 2, "PATH VALUE"}, {"del", 1, "PATH"}, {"dump", 1, "FILE"}, {"reload", 1, "FILE"},
};

// Checks nothing itself: main has matched the name and the exact argument count, so arg[1] exists
// for set.
int Run(const char* sock, std::string_view command, char** arg) {
  if (command == "get") {
    // One byte past the longest value leaves room for the terminator that printf needs; the wire
    // carries none.
    std::vector<char> buf(kMaxValue + 1);
    const int rc = cfgtreec_get_wb(sock, 0, arg[0], buf.data(), static_cast<int>(buf.size()));
    if (rc != 0) return Report("get", arg[0], rc);
    std::printf("%s\n", buf.data());
    // Into a pipe or file, printf may only fill the buffer, so a full disk can first show here.
    return std::fflush(stdout) == 0 ? 0 : kFailed;
  }
  if (command == "set") return Report("set", arg[0], cfgtreec_set(sock, 0, arg[0], arg[1]));
  if (command == "del") return Report("del", arg[0], cfgtreec_del(sock, 0, arg[0]));
  if (command == "dump") return Report("dump", arg[0], cfgtreec_dump(sock, 0, arg[0]));
  return Report("reload", arg[0], cfgtreec_reload(sock, 0, arg[0]));
}

}  // namespace

int main(int argc, char** argv) {
  const char* sock = kPlatformSocket;
  // i only moves forward, past each option taken, which fixes their order: in "-s /tmp/s --help"
  // the help test is already behind, and --help ends as an unknown option.
  int i = 1;
  if (i < argc && (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)) {
    Usage();
    return 0;
  }
  if (i < argc && std::strcmp(argv[i], "--version") == 0) {
    std::printf("cfgtreectl (libwto) %s\n", CFGTREE_VERSION);
    return 0;
  }
  if (i < argc && std::strcmp(argv[i], "-s") == 0) {
    if (i + 1 >= argc || argv[i + 1][0] == '\0') return UsageError("-s needs a socket path");
    sock = argv[i + 1];
    i += 2;
  }
  if (i < argc && std::strcmp(argv[i], "--wait") == 0) {
    char* end = nullptr;
    // With no value after --wait, end stays null, and the test below stops there before it reads
    // argv[i + 1] or *end.
    const double secs = i + 1 < argc ? std::strtod(argv[i + 1], &end) : -1;
    // "abc" leaves end at the start and "5s" leaves it at the "s". "nan" would pass both range
    // comparisons, so isfinite must refuse it. 0 is allowed and asks the daemon once.
    if (end == nullptr || end == argv[i + 1] || *end != '\0' || !std::isfinite(secs) || secs < 0 || secs > 86400) {
      return UsageError("--wait needs a number of seconds from 0 to 86400");
    }
    // WaitForDaemon has already printed its reason, so the command is dropped without another
    // message.
    if (const int rc = cfgtreectl::WaitForDaemon(sock, secs); rc != 0) return rc;
    i += 2;
    // Must precede the check for a missing command, since --wait alone is a complete call.
    if (i >= argc) return 0;
  }
  if (i >= argc) return UsageError("no command given");
  if (argv[i][0] == '-') return UsageError(std::string("unknown option '") + argv[i] + "'");
  const std::string_view name = argv[i];
  // For "set /a b", argc is 4 and i is 1, which gives 2.
  const int args = argc - i - 1;
  for (const Command& command : kCommands) {
    if (name != command.name) continue;
    if (args != command.args) {
      return UsageError(std::string(command.name) + " takes " + std::to_string(command.args) +
                        (command.args == 1 ? " argument (" : " arguments (") + command.arg_names + "), not " +
                        std::to_string(args));
    }
    return Run(sock, name, argv + i + 1);
  }
  return UsageError(std::string("unknown command '") + argv[i] + "'");
}
