/*
 * Folds the module's argument strings into one Options value, stopping at the first wrong one; a
 * later fail= or local= overrides an earlier one.
 */
#include "options.hpp"

#include "address.hpp"
#include "wto.h"

namespace pam_wto {

ParsedOptions ParseOptions(const std::vector<std::string>& args) {
  Options options;
  bool fail_given = false;
  for (const std::string& arg : args) {
    if (arg == "exclusive") {
      options.exclusive = true;
    } else if (arg == "fail=open" || arg == "fail=closed") {
      options.fail = arg == "fail=open" ? FailMode::kOpen : FailMode::kClosed;
      fail_given = true;
    } else if (arg.rfind("local=", 0) == 0) {
      const std::string value = arg.substr(6);
      const auto canonical = isValidIpAddress(value.c_str()) ? CanonicalAddress(value) : std::nullopt;
      if (!canonical) return {std::nullopt, "local= needs a numeric IPv4 or IPv6 address"};
      options.local = *canonical;
    } else {
      return {std::nullopt, "unknown option \"" + arg + "\""};
    }
  }
  // Waits for the loop's end since exclusive may come anywhere: alone it gives kClosed, but
  // "fail=open exclusive" stays kOpen.
  if (!fail_given) options.fail = options.exclusive ? FailMode::kClosed : FailMode::kOpen;
  return {options, {}};
}

}  // namespace pam_wto
