/*
 * Sends records to syslog and bounds how many of each kind go out in a one-second window. Record()
 * counts and composes under the mutex and writes after releasing it, so a slow syslog call holds
 * up no other caller. What exceeds the bound is only tallied, and the tally leaves with the kind's
 * next record or from the destructor.
 */
#include "audit.hpp"

#include <syslog.h>

namespace webadmin {
namespace {

std::string LeftOut(LimitedAudit::Kind kind, long n) {
  return std::to_string(n) + (kind == LimitedAudit::kThrottled ? " more held back" : " more refused") +
         " since the last such record";
}

const char* NameOf(LimitedAudit::Kind kind) {
  switch (kind) {
    case LimitedAudit::kHost: return "refused hosts";
    case LimitedAudit::kOrigin: return "refused origins";
    case LimitedAudit::kCsrf: return "forms refused without their token";
    case LimitedAudit::kOtherAddress: return "sessions refused from another address";
    default: return "throttled login attempts";
  }
}

void Write(LimitedAudit::Kind kind, const std::string& text) {
  if (kind == LimitedAudit::kThrottled) {
    Audit(text);
  } else {
    AuditRefusal(text);
  }
}

}  // namespace

// openlog() keeps the pointer, so `ident` must stay valid for as long as records are written.
void OpenAudit(const char* ident) { ::openlog(ident, LOG_PID | LOG_NDELAY, LOG_AUTHPRIV); }

void Audit(const std::string& text) { ::syslog(LOG_AUTHPRIV | LOG_NOTICE, "%s", text.c_str()); }

void AuditRefusal(const std::string& text) { ::syslog(LOG_AUTHPRIV | LOG_WARNING, "%s", text.c_str()); }

void LimitedAudit::Record(Kind kind, const std::string& text, Clock::time_point now) {
  std::string record;
  {
    const std::lock_guard lock(mutex_);
    Window& w = windows_[kind];
    if (now - w.second >= std::chrono::seconds(1)) {
      w.second = now;
      w.recorded = 0;
    }
    // With kPerSecond at 5, seven calls in one window write five and tally two; a new window
    // resets `recorded` but keeps that tally.
    if (w.recorded >= kPerSecond) {
      ++w.left_out;
      return;
    }
    ++w.recorded;
    record = text;
    if (w.left_out > 0) record += "; " + LeftOut(kind, w.left_out);
    w.left_out = 0;
  }
  Write(kind, record);
}

// Takes no lock, so no other thread may still be in Record().
LimitedAudit::~LimitedAudit() {
  for (int kind = 0; kind < kKinds; ++kind) {
    if (windows_[kind].left_out > 0) {
      const auto k = static_cast<Kind>(kind);
      Write(k, std::string("the server stops: ") + NameOf(k) + ": " + LeftOut(k, windows_[kind].left_out));
    }
  }
}

}  // namespace webadmin
