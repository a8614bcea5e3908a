// The command line of wto-webadmin.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace webadmin {

struct Options {
  std::uint16_t port = 8080;  // 0: any free port, printed once serving
  std::vector<std::string> addresses;  // default: 127.0.0.1 and ::1
  std::vector<std::string> hosts;      // names the device answers to besides its addresses
  std::chrono::milliseconds failed_login_delay{1000};
  std::chrono::milliseconds exchange_deadline{10000};  // --head-timeout-ms
  // The origin browsers see behind a TLS front ("https://device.example"),
  // lower case, without a path; empty when there is none.
  std::string public_origin;
  // Limits that tests shorten; 0 keeps the server's own.
  unsigned connection_limit = 0;
  std::size_t trusted_pairs = 0;
  std::string banner_file;  // printed once the server listens, then removed
};

inline constexpr const char* kUsage =
    "usage: wto-webadmin [--port N] [--listen ADDRESS]... [--host NAME]... [--failed-login-delay-ms N]\n"
    "                    [--head-timeout-ms N] [--public-origin ORIGIN] [--banner FILE]\n"
    "                    [--connection-limit N] [--trusted-pairs N]\n"
    "       wto-webadmin --help | --version\n"
    "A small web admin of the device's logins, on libwto.\n"
    "  --port N                  TCP port (default 8080; 0 picks a free one)\n"
    "  --listen ADDRESS          numeric address to serve on, repeatable\n"
    "                            (default 127.0.0.1 and ::1)\n"
    "  --host NAME               also answer requests for NAME (Host: NAME:PORT), repeatable;\n"
    "                            any other Host than these and the addresses gets 421\n"
    "  --failed-login-delay-ms N wait before answering a failed login (default 1000)\n"
    "  --head-timeout-ms N       close a connection whose request (head and body) and answer\n"
    "                            take longer (default 10000)\n"
    "  --public-origin ORIGIN    the origin browsers use behind a TLS front, such as\n"
    "                            https://device.example: its forms are accepted, its name is\n"
    "                            answered, and with https the cookies are Secure\n"
    "  --banner FILE             print FILE once serving, then remove it\n"
    "  --connection-limit N      connections per listening socket (default 256); above three\n"
    "                            quarters, one is closed\n"
    "  --trusted-pairs N         (user, address) logins kept to pass the global guess bound\n"
    "                            (default 1024)\n";

// The options, or nothing (with the reason in *error) for a wrong command line.
std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::string* error);

// `text` as an origin ("http://name" or "https://name", with ":port" maybe),
// lower case; nothing when it is not one.
std::optional<std::string> OriginOf(std::string_view text);

}  // namespace webadmin
