/*
 * Passes each text to syslog as a "%s" argument, so a percent sign in it is logged as it stands.
 */
#include "audit.hpp"

#include <syslog.h>

namespace webadmin {

void OpenAudit(const char* ident) { ::openlog(ident, LOG_PID | LOG_NDELAY, LOG_AUTHPRIV); }

void Audit(const std::string& text) { ::syslog(LOG_AUTHPRIV | LOG_NOTICE, "%s", text.c_str()); }

void AuditRefusal(const std::string& text) { ::syslog(LOG_AUTHPRIV | LOG_WARNING, "%s", text.c_str()); }

}  // namespace webadmin
