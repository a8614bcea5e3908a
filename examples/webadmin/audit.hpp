// The security audit trail: one syslog record (facility authpriv, under the
// ident the program opened the log with) per login, failed or throttled
// attempt, logout, idle time-out, refusal and administrative action. Its
// text never holds a password or a token; outside text goes through LogText.
#pragma once

#include <array>
#include <chrono>
#include <mutex>
#include <string>

namespace webadmin {

// Opens the log as `ident` on authpriv; the records carry the pid.
void OpenAudit(const char* ident);

// One record at notice level (a refusal at warning level).
void Audit(const std::string& text);
void AuditRefusal(const std::string& text);

// The records anyone can cause without an account: refusals and held-back
// logins. Each kind is recorded at most kPerSecond times a second, so that
// a flood cannot flood the log (nor, through a syslog daemon's own rate
// limit, drown genuine records), and a flood of one kind cannot hide
// another; the next record of a kind says how many of it were left out.
class LimitedAudit {
 public:
  using Clock = std::chrono::steady_clock;
  enum Kind { kHost, kOrigin, kCsrf, kOtherAddress, kThrottled, kKinds };
  static constexpr int kPerSecond = 5;

  LimitedAudit() = default;
  LimitedAudit(const LimitedAudit&) = delete;
  LimitedAudit& operator=(const LimitedAudit&) = delete;
  // Those left out since their kind's last record get one record each.
  ~LimitedAudit();

  // Records `text` (a held-back login at notice level, a refusal at warning
  // level) unless its kind has had its records of the second of `now`.
  void Record(Kind kind, const std::string& text, Clock::time_point now);

 private:
  struct Window {
    Clock::time_point second{};
    int recorded = 0;
    long left_out = 0;
  };
  std::mutex mutex_;
  std::array<Window, kKinds> windows_{};
};

}  // namespace webadmin
