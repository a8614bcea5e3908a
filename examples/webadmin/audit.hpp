// The security audit trail: one syslog record (facility authpriv, under the
// ident the program opened the log with) per login, failed or throttled
// attempt, logout, idle time-out, refusal and administrative action. Its
// text never holds a password or a token; outside text goes through LogText.
#pragma once

#include <string>

namespace webadmin {

// Opens the log as `ident` on authpriv; the records carry the pid.
void OpenAudit(const char* ident);

// One record at notice level (a refusal at warning level).
void Audit(const std::string& text);
void AuditRefusal(const std::string& text);

}  // namespace webadmin
