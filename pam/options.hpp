// The arguments of a pam_wto line in a PAM service file.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace pam_wto {

enum class FailMode { kOpen, kClosed };

struct Options {
  bool exclusive = false;
  // What a login gets when the table cannot be used. Closed for an
  // exclusive line, whose refusal must not be bypassed by stopping the
  // daemon; open otherwise, where the module only records and a broken
  // table must not lock the administrators out.
  FailMode fail = FailMode::kOpen;
  // The address recorded for a login without PAM_RHOST (a console).
  std::string local = "127.0.0.1";
};

struct ParsedOptions {
  std::optional<Options> options;  // empty when an argument is wrong
  std::string error;               // then, what was wrong
};

// Reads argv as PAM hands it to the module: "exclusive", "fail=open",
// "fail=closed", "local=ADDRESS" (a numeric IPv4 or IPv6 address).
ParsedOptions ParseOptions(const std::vector<std::string>& args);

}  // namespace pam_wto
