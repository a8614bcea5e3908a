/*
 * Turns the argument list into checked settings, stopping at the first bad one. ParseOptions reads
 * flag and value pairs and leans on Number for ranges, PlainHost for names and OriginOf for
 * origins. A repeated flag overwrites its earlier value, except --listen and --host, which add up.
 * Flags without a value, such as --help, have to be handled before the call, as main does.
 */
#include "options.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string_view>

namespace webadmin {
namespace {

// The whole text must be the number: "80x" stops before the end, and an empty or overflowing text
// sets ec.
std::optional<long> Number(const std::string& text, long max) {
  long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size() || value < 0 || value > max) return std::nullopt;
  return value;
}

// Refusing ':' and brackets rules out ports and IPv6 literals; bytes from 0x80 up pass.
bool PlainHost(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return static_cast<unsigned char>(c) > 0x20 && c != 0x7f && std::string_view(":/@[]\\").find(c) == std::string_view::npos;
  });
}

}  // namespace

std::optional<std::string> OriginOf(std::string_view text) {
  std::string origin;
  for (const char c : text) origin += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string_view rest = origin;
  for (const std::string_view scheme : {"http://", "https://"}) {
    if (rest.substr(0, scheme.size()) == scheme) {
      rest.remove_prefix(scheme.size());
      // Without a colon, substr(0, npos) checks the whole rest. A path or trailing slash fails, as
      // neither PlainHost nor Number takes '/'.
      const auto colon = rest.find(':');
      if (!PlainHost(rest.substr(0, colon))) return std::nullopt;
      if (colon != std::string_view::npos) {
        const std::string port(rest.substr(colon + 1));
        const auto n = Number(port, 65535);
        // Number has refused an empty port by now, so port[0] exists. "0443" is refused although
        // it reads as 443.
        if (!n || *n == 0 || port[0] == '0') return std::nullopt;
      }
      return origin;
    }
  }
  return std::nullopt;
}

std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::string* error) {
  Options options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (i + 1 >= args.size()) {
      *error = "unknown option or missing value: " + arg;
      return std::nullopt;
    }
    // The value is taken even when it looks like a flag: "--host --port" stores "--port" as a host
    // name.
    const std::string& value = args[++i];
    if (arg == "--port") {
      const auto port = Number(value, 65535);
      if (!port) {
        *error = "--port takes 0 to 65535: " + value;
        return std::nullopt;
      }
      options.port = static_cast<std::uint16_t>(*port);
    } else if (arg == "--listen") {
      options.addresses.push_back(value);
    } else if (arg == "--host") {
      if (!PlainHost(value)) {
        *error = "--host takes a host name without port: " + value;
        return std::nullopt;
      }
      options.hosts.push_back(value);
    } else if (arg == "--banner") {
      options.banner_file = value;
    } else if (arg == "--head-timeout-ms") {
      const auto ms = Number(value, 600000);
      if (!ms || *ms == 0) {
        *error = "--head-timeout-ms takes 1 to 600000: " + value;
        return std::nullopt;
      }
      options.exchange_deadline = std::chrono::milliseconds(*ms);
    } else if (arg == "--public-origin") {
      const auto origin = OriginOf(value);
      if (!origin) {
        *error = "--public-origin takes http:// or https:// and a host name, maybe with :port: " + value;
        return std::nullopt;
      }
      options.public_origin = *origin;
    } else if (arg == "--connection-limit") {
      const auto n = Number(value, 4096);
      // HttpServer computes limit / 4 * 3 in integers: 4 gives 3, while 3 would give 0.
      if (!n || *n < 4) {
        *error = "--connection-limit takes 4 to 4096: " + value;
        return std::nullopt;
      }
      options.connection_limit = static_cast<unsigned>(*n);
    } else if (arg == "--trusted-pairs") {
      const auto n = Number(value, 1000000);
      // Zero is refused because in Options it means that the option was not given.
      if (!n || *n == 0) {
        *error = "--trusted-pairs takes 1 to 1000000: " + value;
        return std::nullopt;
      }
      options.trusted_pairs = static_cast<std::size_t>(*n);
    } else if (arg == "--failed-login-delay-ms") {
      const auto ms = Number(value, 60000);
      if (!ms) {
        *error = "--failed-login-delay-ms takes 0 to 60000: " + value;
        return std::nullopt;
      }
      options.failed_login_delay = std::chrono::milliseconds(*ms);
    } else {
      *error = "unknown option: " + arg;
      return std::nullopt;
    }
  }
  // Filled in after the loop, so a single --listen replaces both loopback defaults.
  if (options.addresses.empty()) options.addresses = {"127.0.0.1", "::1"};
  return options;
}

}  // namespace webadmin
