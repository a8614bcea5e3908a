// The command line of wto-webadmin.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace webadmin {

struct Options {
  std::uint16_t port = 8080;  // 0: any free port, printed once serving
  std::vector<std::string> addresses;  // default: 127.0.0.1 and ::1
  std::chrono::milliseconds failed_login_delay{1000};
};

inline constexpr const char* kUsage =
    "usage: wto-webadmin [--port N] [--listen ADDRESS]... [--failed-login-delay-ms N]\n"
    "A small web admin of the device's logins, on libwto.\n"
    "  --port N                  TCP port (default 8080; 0 picks a free one)\n"
    "  --listen ADDRESS          numeric address to serve on, repeatable\n"
    "                            (default 127.0.0.1 and ::1)\n"
    "  --failed-login-delay-ms N wait before answering a failed login (default 1000)\n";

// The options, or nothing (with the reason in *error) for a wrong command line.
std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::string* error);

}  // namespace webadmin
