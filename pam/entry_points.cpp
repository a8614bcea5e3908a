// The C entry points PAM calls. Each reads the options and hands over to
// the module's C++ code; nothing thrown there leaves through PAM.
#include <security/pam_ext.h>
#include <security/pam_modules.h>
#include <syslog.h>

#include <exception>
#include <string>
#include <vector>

#include "log_text.hpp"
#include "module.hpp"
#include "options.hpp"

#define PAM_WTO_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Parses the arguments and runs `group` with them: a wrong argument is
// PAM_SERVICE_ERR, anything thrown is logged and answered with `failure`.
template <typename Group>
int Run(pam_handle_t* pamh, int argc, const char** argv, int failure, Group&& group) noexcept {
  try {
    std::vector<std::string> args;
    args.reserve(argc > 0 ? static_cast<std::size_t>(argc) : 0);
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] != nullptr ? argv[i] : "");
    const pam_wto::ParsedOptions parsed = pam_wto::ParseOptions(args);
    if (!parsed.options) {
      pam_syslog(pamh, LOG_AUTHPRIV | LOG_ERR, "bad configuration: %s", pam_wto::Printable(parsed.error).c_str());
      return PAM_SERVICE_ERR;
    }
    return group(*parsed.options);
  } catch (const std::exception& e) {
    pam_syslog(pamh, LOG_AUTHPRIV | LOG_ERR, "internal error: %s", e.what());
  } catch (...) {
    pam_syslog(pamh, LOG_AUTHPRIV | LOG_ERR, "internal error");
  }
  return failure;
}

}  // namespace

PAM_WTO_EXPORT int pam_sm_acct_mgmt(pam_handle_t* pamh, int flags, int argc, const char** argv) {
  return Run(pamh, argc, argv, PAM_PERM_DENIED,
             [&](const pam_wto::Options& o) { return pam_wto::Account(pamh, flags, o); });
}

PAM_WTO_EXPORT int pam_sm_open_session(pam_handle_t* pamh, int flags, int argc, const char** argv) {
  return Run(pamh, argc, argv, PAM_SESSION_ERR,
             [&](const pam_wto::Options& o) { return pam_wto::OpenSession(pamh, flags, o); });
}

PAM_WTO_EXPORT int pam_sm_close_session(pam_handle_t* pamh, int /*flags*/, int argc, const char** argv) {
  return Run(pamh, argc, argv, PAM_SESSION_ERR,
             [&](const pam_wto::Options& o) { return pam_wto::CloseSession(pamh, o); });
}
