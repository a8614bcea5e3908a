/*
 * Turns the command line into an Options value and prints the help text. ParseOptions first scans
 * all options, with help and version ending the scan at once, and then checks the combined result,
 * so the order of -n and -s does not matter. Options left out keep the defaults they had on entry,
 * and a repeated one takes its last value.
 */
#include "daemon/options.hpp"

#include <getopt.h>
#include <sys/un.h>

#include <cerrno>
#include <utility>

#include "core/xml_codec.hpp"

namespace cfgtree {

void PrintUsage(std::FILE* out) {
  std::fprintf(out,
               "usage: cfgtree -n ROOTNAME [-s SOCKET] [-d]\n"
               "Serves one in-memory configuration tree on the Unix socket SOCKET\n"
               "(default %s), in the foreground unless -d, until SIGTERM or SIGINT.\n"
               "ROOTNAME names the root element of dumped XML files.\n"
               "  -n, --name ROOTNAME   root element name (a plain XML name)\n"
               "  -s, --socket SOCKET   socket path; SOCKET.pid holds the daemon's pid\n"
               "  -d, --detach          go to the background once SOCKET serves: exit 0\n"
               "                        then, or non-zero with the reason when it cannot\n"
               "  -h, --help            this text\n"
               "      --version         print the version\n"
               "Exits 0 at once when another daemon already serves SOCKET.\n",
               wire::kPlatformSocket);
}

Status ParseOptions(int argc, char** argv, Options* options) {
  const auto usage = [](std::string what) { return Status(-EINVAL, std::move(what)); };
  static const option kLong[] = {
      {"name", required_argument, nullptr, 'n'},
      {"socket", required_argument, nullptr, 's'},
      {"detach", no_argument, nullptr, 'd'},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0},
  };
  // Silences getopt's own messages, as the returned Status carries the text.
  opterr = 0;
  // Starts the scan at the first argument, whatever an earlier getopt use left in this global.
  optind = 1;
  int c = 0;
  // The leading colon makes a missing argument come back as ':' instead of '?', which gives it a
  // message of its own. Version has no letter here, so it is reachable only by its long name.
  while ((c = ::getopt_long(argc, argv, ":n:s:dh", kLong, nullptr)) != -1) {
    switch (c) {
      case 'n':
        options->root_name = optarg;
        break;
      case 's':
        options->socket = optarg;
        break;
      case 'd':
        options->detach = true;
        break;
      case 'h':
        // Returning here skips the checks below, so help works without -n.
        options->command = Command::kHelp;
        return {};
      case 'V':
        options->command = Command::kVersion;
        return {};
      case ':':
        return usage(std::string("option needs an argument: ") + argv[optind - 1]);
      default:
        return usage(std::string("unknown option: ") + argv[optind - 1]);
    }
  }
  // Arguments that are not options end up from optind onward, so anything left there is a stray
  // word.
  if (optind != argc) return usage(std::string("unexpected argument: ") + argv[optind]);
  if (options->root_name.empty()) return usage("-n ROOTNAME is required");
  // Bounded so that a tree at its size limit still dumps to a file reload
  // takes: the root element's name is written twice, beyond what the tree
  // counts.
  if (options->root_name.size() > 255) return usage("ROOTNAME is longer than 255 bytes");
  if (!SafeXmlName(options->root_name)) return usage("ROOTNAME must be a plain XML name: " + options->root_name);
  // A path such as "run/" gives a directory but no name for the socket.
  if (options->socket.empty() || options->socket.back() == '/') return usage("SOCKET must name a file");
  // Equality is refused too, because the terminator needs a byte: a 108-byte sun_path takes at
  // most 107 characters.
  if (options->socket.size() >= sizeof(sockaddr_un{}.sun_path)) {
    return usage("SOCKET path is too long for a Unix socket: " + options->socket);
  }
  options->command = Command::kServe;
  return {};
}

}  // namespace cfgtree
