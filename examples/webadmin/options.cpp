#include "options.hpp"

#include <algorithm>
#include <charconv>
#include <string_view>

namespace webadmin {
namespace {

std::optional<long> Number(const std::string& text, long max) {
  long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size() || value < 0 || value > max) return std::nullopt;
  return value;
}

}  // namespace

std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::string* error) {
  Options options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--thread-per-connection") {
      options.thread_per_connection = true;
      continue;
    }
    if (i + 1 >= args.size()) {
      *error = "unknown option or missing value: " + arg;
      return std::nullopt;
    }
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
      const bool plain = std::all_of(value.begin(), value.end(), [](char c) {
        return static_cast<unsigned char>(c) > 0x20 && c != 0x7f && std::string_view(":/@[]\\").find(c) == std::string_view::npos;
      });
      if (value.empty() || !plain) {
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
    } else if (arg == "--connection-limit") {
      const auto n = Number(value, 4096);
      if (!n || *n < 4) {
        *error = "--connection-limit takes 4 to 4096: " + value;
        return std::nullopt;
      }
      options.connection_limit = static_cast<unsigned>(*n);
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
  if (options.addresses.empty()) options.addresses = {"127.0.0.1", "::1"};
  return options;
}

}  // namespace webadmin
