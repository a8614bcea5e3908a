// pam_wto: records command-line logins (sshd, login) in the login table.
//
//   account  [exclusive]  refuses a user whose record is active from another
//                         address; without the option it passes untouched
//   session               records the login (one step under the table's lock
//                         with exclusive, on this line or the account line),
//                         puts WTO_ADDRESS and WTO_TMOUT into the PAM
//                         environment; ends the record while it is still this
//                         login's
//
// Options: see kOptions. Every decision is logged with pam_syslog
// (authpriv). The module links libwto through its public header only, like
// any other service of the device, and the platform's tree client for the
// idle setting.
#include <security/pam_ext.h>
#include <security/pam_modules.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "cfgtreec.h"
#include "log_escape.hpp"
#include "table_address.hpp"
#include "wto.h"

#define PAM_WTO_EXPORT extern "C" __attribute__((visibility("default")))
#define WTO_LOG(pamh, priority, ...) pam_syslog(pamh, LOG_AUTHPRIV | (priority), __VA_ARGS__)

namespace {

// ---- options --------------------------------------------------------------

enum class FailMode { kOpen, kClosed };

struct Options {
  bool exclusive = false;
  // What a login gets when the table cannot be used. Closed for an
  // exclusive line, whose refusal must not be bypassed by stopping the
  // daemon; open otherwise, where the module only records and a broken
  // table must not lock the administrators out.
  std::optional<FailMode> fail;
  // The address recorded for a login without PAM_RHOST (a console).
  std::string local = "127.0.0.1";
};

// At most 128 bytes of `text`, each byte outside printable ASCII given as
// '?', so a name cannot forge or split a log line.
std::string Printable(std::string_view text) {
  return wto::programs::EscapeForLog(text, 128, wto::programs::Replace::kQuestionMark);
}

// The address a login is recorded with: the table's text of a numeric IPv4
// or IPv6 address, which the library itself takes; nothing for a host name,
// a zone id ("fe80::1%eth0"), a port or anything else.
std::optional<std::string> RecordedAddress(std::string_view text) {
  auto address = wto::programs::AddressTextOf(text);
  if (address && !isValidIpAddress(address->c_str())) return std::nullopt;
  return address;
}

// One argument of a pam_wto line: its name ("local=" for one with a value)
// and what it sets; false for a value it does not take.
struct OptionRule {
  std::string_view name;
  bool (*apply)(Options& options, std::string_view value);
};

constexpr OptionRule kOptions[] = {
    {"exclusive",
     [](Options& o, std::string_view) {
       o.exclusive = true;
       return true;
     }},
    {"fail=",
     [](Options& o, std::string_view value) {
       if (value != "open" && value != "closed") return false;
       o.fail = value == "open" ? FailMode::kOpen : FailMode::kClosed;
       return true;
     }},
    {"local=",
     [](Options& o, std::string_view value) {
       const auto address = RecordedAddress(value);
       if (address) o.local = *address;
       return address.has_value();
     }},
};

// The options of argv, or why they are wrong.
std::optional<Options> ParseOptions(int argc, const char** argv, std::string* error) {
  Options options;
  for (int i = 0; i < argc; ++i) {
    const std::string_view arg = argv[i] != nullptr ? argv[i] : "";
    const OptionRule* rule = nullptr;
    for (const OptionRule& r : kOptions) {
      const bool has_value = r.name.back() == '=';
      if (has_value ? arg.starts_with(r.name) : arg == r.name) rule = &r;
    }
    if (rule == nullptr) {
      *error = "unknown option \"" + std::string(arg) + "\"";
      return std::nullopt;
    }
    if (!rule->apply(options, arg.substr(rule->name.back() == '=' ? rule->name.size() : arg.size()))) {
      *error = rule->name == "local=" ? "local= needs a numeric IPv4 or IPv6 address"
                                      : "unknown option \"" + std::string(arg) + "\"";
      return std::nullopt;
    }
  }
  if (!options.fail) options.fail = options.exclusive ? FailMode::kClosed : FailMode::kOpen;
  return options;
}

// ---- the user's active record ---------------------------------------------

// The address of the user's active record (login flag 1), from a locked
// snapshot of the table, for the account check when the check's answer
// does not say where the record is from (see Account).
struct Recorded {
  bool read = false;                   // false: the tree did not answer
  std::optional<std::string> address;  // none: no active record of the user
};

Recorded ActiveRecordOf(const std::string& user) {
  wto_node* records = nullptr;
  int count = 0;
  if (wto_getTable(&records, &count) != 0) return {false, std::nullopt};
  const std::unique_ptr<wto_node, void (*)(wto_node*)> owned(records, wto_freeTable);
  // The library looks at the first record of a name only; so does this.
  for (int i = 0; i < count; ++i) {
    const wto_node& record = records[i];
    if (user != record.name) continue;
    return {true, record.wto_login == 1 ? std::optional<std::string>(record.wto_ip) : std::nullopt};
  }
  return {true, std::nullopt};
}

// ---- the management groups ------------------------------------------------

constexpr const char* kInUseMessage = "This account is in use from another address";

// The user PAM_USER names, when the table can hold it; logs why not.
std::optional<std::string> User(pam_handle_t* pamh) {
  const void* item = nullptr;
  if (pam_get_item(pamh, PAM_USER, &item) != PAM_SUCCESS || item == nullptr ||
      *static_cast<const char*>(item) == '\0') {
    WTO_LOG(pamh, LOG_ERR, "no user name");
    return std::nullopt;
  }
  const char* user = static_cast<const char*>(item);
  // The table's own rule: a name it would not record is refused here.
  if (wto_isValidName(user) == 0) {
    WTO_LOG(pamh, LOG_ERR, "user name \"%s\" cannot be recorded (over 127 bytes or with a control character)",
            Printable(user).c_str());
    return std::nullopt;
  }
  return std::string(user);
}

// The address to record: PAM_RHOST in canonical form, or the local address
// for a login without one; nothing (and a log line) for a host name.
std::optional<std::string> Address(pam_handle_t* pamh, const std::string& user, const Options& options) {
  const void* item = nullptr;
  if (pam_get_item(pamh, PAM_RHOST, &item) != PAM_SUCCESS || item == nullptr ||
      *static_cast<const char*>(item) == '\0') {
    return options.local;
  }
  const char* rhost = static_cast<const char*>(item);
  if (auto address = RecordedAddress(rhost)) return address;
  WTO_LOG(pamh, LOG_NOTICE, "refused %s: remote host \"%s\" is not a numeric IPv4 or IPv6 address",
          user.c_str(), Printable(rhost).c_str());
  return std::nullopt;
}

struct Login {
  std::string user;
  std::string address;
};

// The user and address this login is recorded with; nothing when either
// cannot be (the reason is logged).
std::optional<Login> ThisLogin(pam_handle_t* pamh, const Options& options) {
  auto user = User(pamh);
  if (!user) return std::nullopt;
  auto address = Address(pamh, *user, options);
  if (!address) return std::nullopt;
  return Login{std::move(*user), std::move(*address)};
}

// The answer when the table cannot be used, by the fail= option.
int Unavailable(pam_handle_t* pamh, const Options& options, const char* user, const char* what, const char* reason,
                int refusal) {
  if (*options.fail == FailMode::kOpen) {
    WTO_LOG(pamh, LOG_WARNING, "%s for %s: %s; passing (fail=open)", what, user, reason);
    return PAM_SUCCESS;
  }
  WTO_LOG(pamh, LOG_ERR, "%s for %s: %s; refusing (fail=closed)", what, user, reason);
  return refusal;
}

// Why init_xml_daemon failed, as far as the module can tell: a missing
// cfgtree makes every call wait for a daemon that never comes.
const char* NoDaemon() {
  struct stat st {};
  if (::stat(WTO_XML_SOCKET, &st) == 0) return "the login table's daemon cannot be reached";
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "";
  while (true) {
    const std::size_t colon = rest.find(':');
    const std::string dir(rest.substr(0, colon));
    if (!dir.empty() && ::access((dir + "/cfgtree").c_str(), X_OK) == 0) {
      return "the login table's daemon did not come up";
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return "the login table's daemon cannot be started: cfgtree is not on the service's PATH";
}

constexpr const char* kUnreadable = "the login table cannot be read";

// Why a change of the table (a ...Result call) did not stand.
std::string Cause(const char* what, int rc) {
  switch (rc) {
    case -EAGAIN: return std::string(what) + ": the login table's lock stayed busy";
    case -EIO: return std::string(what) + ": the login table's daemon failed";
    case -ENOMEM: return std::string(what) + ": out of memory";
    default: return std::string(what) + ": error " + std::to_string(rc);
  }
}

void RefuseInUse(pam_handle_t* pamh, int flags, const char* user, const char* address, const char* how) {
  WTO_LOG(pamh, LOG_NOTICE, "refused %s from %s: the account is in use from another address%s", user, address, how);
  if ((flags & PAM_SILENT) == 0) pam_error(pamh, "%s", kInUseMessage);
}

// The session's idle limit for its shell: WTO_TMOUT, the idle setting's
// seconds, which the profile script makes the shell's TMOUT. The module
// reads it as root; the user's shell cannot reach the platform tree. None
// (and none passed in from elsewhere) when the setting is 0, missing or
// negative.
int PutIdleLimit(pam_handle_t* pamh) {
  const int64_t minutes = xml_get_int(WTO_IDLE_SETTING);
  if (minutes <= 0) {
    (void)pam_putenv(pamh, "WTO_TMOUT");  // removes it, if there
    return PAM_SUCCESS;
  }
  const int64_t seconds = minutes > INT32_MAX / 60 ? INT32_MAX : minutes * 60;
  return pam_putenv(pamh, ("WTO_TMOUT=" + std::to_string(seconds)).c_str());
}

// Set by an account check with `exclusive`, so that the session of the
// same PAM handle records exclusively even when its own line lacks the
// option.
constexpr const char* kExclusiveMark = "pam_wto_exclusive";
char g_exclusive_mark = 1;  // the data of the mark; only its presence counts

int Account(pam_handle_t* pamh, int flags, const Options& options) {
  if (!options.exclusive) return PAM_SUCCESS;
  const auto login = ThisLogin(pamh, options);
  if (!login) return PAM_PERM_DENIED;
  const char* user = login->user.c_str();
  const char* address = login->address.c_str();
  (void)pam_set_data(pamh, kExclusiveMark, &g_exclusive_mark, nullptr);
  if (init_xml_daemon() != 0) return Unavailable(pamh, options, user, "account check", NoDaemon(), PAM_PERM_DENIED);
  int code = wto_chkTime(user, address);
  if (code == WTO_ACTIVE || code == WTO_NOT_LOGGED_IN) {
    // Neither answer is the table's word on another address: with the idle
    // setting 0 the check answers 1 for any address without reading the
    // table, and it answers 2 also when the lock stayed busy or the tree
    // failed. The locked snapshot says where the record is from.
    const Recorded recorded = ActiveRecordOf(login->user);
    if (!recorded.read) return Unavailable(pamh, options, user, "account check", kUnreadable, PAM_PERM_DENIED);
    if (recorded.address && *recorded.address != login->address) {
      if (code == WTO_NOT_LOGGED_IN) {
        return Unavailable(pamh, options, user, "account check",
                           "the check could not read or change the login table (code 2)", PAM_PERM_DENIED);
      }
      code = WTO_OTHER_ADDRESS;
    }
  }
  if (code == WTO_OTHER_ADDRESS) {
    RefuseInUse(pamh, flags, user, address, " (code 5)");
    return PAM_PERM_DENIED;
  }
  if (code == WTO_NO_SETTING) {
    return Unavailable(pamh, options, user, "account check", "no idle setting (code 4)", PAM_PERM_DENIED);
  }
  WTO_LOG(pamh, LOG_INFO, "passed %s from %s: not in use from another address (code %d)", user, address, code);
  return PAM_SUCCESS;
}

int OpenSession(pam_handle_t* pamh, int flags, const Options& options) {
  const auto login = ThisLogin(pamh, options);
  if (!login) return PAM_SESSION_ERR;
  const char* user = login->user.c_str();
  const char* address = login->address.c_str();
  if (init_xml_daemon() != 0) return Unavailable(pamh, options, user, "session", NoDaemon(), PAM_SESSION_ERR);
  const void* mark = nullptr;
  const bool exclusive = options.exclusive || pam_get_data(pamh, kExclusiveMark, &mark) == PAM_SUCCESS;
  // The exclusive recording looks again, under the table's lock: another
  // login of the user may have been recorded since the account check.
  int rc = exclusive ? wto_setTimeUnlessActiveElsewhere(user, address) : wto_setTimeResult(user, address);
  if (rc == -EBUSY) {
    RefuseInUse(pamh, flags, user, address, "");
    return PAM_SESSION_ERR;
  }
  if (rc == -ENODATA) {
    const int answer = Unavailable(pamh, options, user, "session",
                                   "no idle setting to tell whether the login from another address is active",
                                   PAM_SESSION_ERR);
    if (answer != PAM_SUCCESS) return answer;
    rc = wto_setTimeResult(user, address);  // passing, as a login without `exclusive`
  }
  if (rc != 0) {
    return Unavailable(pamh, options, user, "session", Cause("the login was not recorded", rc).c_str(),
                       PAM_SESSION_ERR);
  }
  const std::string variable = "WTO_ADDRESS=" + login->address;
  int put = pam_putenv(pamh, variable.c_str());
  if (put == PAM_SUCCESS) put = PutIdleLimit(pamh);
  if (put != PAM_SUCCESS) {
    WTO_LOG(pamh, LOG_ERR, "recorded %s from %s, but cannot set WTO_ADDRESS and WTO_TMOUT: %s", user, address,
            pam_strerror(pamh, put));
    return put;
  }
  WTO_LOG(pamh, LOG_INFO, "recorded the login of %s from %s", user, address);
  return PAM_SUCCESS;
}

int CloseSession(pam_handle_t* pamh, int /*flags*/, const Options& options) {
  const auto login = ThisLogin(pamh, options);
  if (!login) return PAM_SESSION_ERR;
  const char* user = login->user.c_str();
  const char* address = login->address.c_str();
  if (init_xml_daemon() != 0) return Unavailable(pamh, options, user, "session end", NoDaemon(), PAM_SESSION_ERR);
  // Only while the record is still this login's: a later login from
  // another address (after this one timed out, or was logged out) keeps its
  // record.
  switch (const int rc = wto_delTimeIfFrom(user, address)) {
    case 0:
      WTO_LOG(pamh, LOG_INFO, "ended the record of %s from %s", user, address);
      return PAM_SUCCESS;
    case -ENOENT:
      WTO_LOG(pamh, LOG_INFO, "no record of %s to end", user);
      return PAM_SUCCESS;
    case -EBUSY:
      WTO_LOG(pamh, LOG_INFO, "left the record of %s as it is: it is from another address than %s, another login's",
              user, address);
      return PAM_SUCCESS;
    default:
      return Unavailable(pamh, options, user, "session end", Cause("the record was not ended", rc).c_str(),
                         PAM_SESSION_ERR);
  }
}

// ---- the entry points -----------------------------------------------------

using Group = int (*)(pam_handle_t*, int flags, const Options&);

// Parses the arguments and runs `group` with them: a wrong argument is
// PAM_SERVICE_ERR, anything thrown is logged and answered with `failure`;
// nothing thrown leaves through PAM.
int Run(pam_handle_t* pamh, int flags, int argc, const char** argv, int failure, Group group) noexcept {
  try {
    std::string error;
    const auto options = ParseOptions(argc, argv, &error);
    if (!options) {
      WTO_LOG(pamh, LOG_ERR, "bad configuration: %s", Printable(error).c_str());
      return PAM_SERVICE_ERR;
    }
    return group(pamh, flags, *options);
  } catch (const std::exception& e) {
    WTO_LOG(pamh, LOG_ERR, "internal error: %s", e.what());
  } catch (...) {
    WTO_LOG(pamh, LOG_ERR, "internal error");
  }
  return failure;
}

}  // namespace

PAM_WTO_EXPORT int pam_sm_acct_mgmt(pam_handle_t* pamh, int flags, int argc, const char** argv) {
  return Run(pamh, flags, argc, argv, PAM_PERM_DENIED, Account);
}

PAM_WTO_EXPORT int pam_sm_open_session(pam_handle_t* pamh, int flags, int argc, const char** argv) {
  return Run(pamh, flags, argc, argv, PAM_SESSION_ERR, OpenSession);
}

PAM_WTO_EXPORT int pam_sm_close_session(pam_handle_t* pamh, int flags, int argc, const char** argv) {
  return Run(pamh, flags, argc, argv, PAM_SESSION_ERR, CloseSession);
}
