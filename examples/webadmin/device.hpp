// Device cookies, after OWASP's way of slowing online guessing without
// locking out a known browser: a browser that logged in as a user gets a
// long-lived cookie naming that user, signed with a key of this process.
// A login attempt that presents a valid one of its user is held back only
// by that cookie's own failures (see Throttle); every other attempt is
// "untrusted" and meets the per-account, per-address and global bounds.
//
// The key is random and lives in this process only: a restart ends every
// device cookie, and each browser is untrusted again until its next login.
// The cookies need no room in the server: no other account's logins can
// push one out.
#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace webadmin {

inline constexpr std::string_view kDeviceCookieName = "wto_device";

class DeviceCookies {
 public:
  using Clock = std::chrono::steady_clock;

  // Without randomness for the key, no cookie is issued or accepted.
  explicit DeviceCookies(std::chrono::seconds lifetime);
  DeviceCookies(const DeviceCookies&) = delete;
  DeviceCookies& operator=(const DeviceCookies&) = delete;
  ~DeviceCookies();

  // A new cookie value of `user`, valid for the lifetime from `now`; nothing
  // without a key or randomness.
  std::optional<std::string> Issue(std::string_view user, Clock::time_point now) const;
  // The cookie's own identity (its nonce) when `value` is a cookie this
  // process issued to `user` and its lifetime has not passed; else nothing.
  std::optional<std::string> Verify(std::string_view value, std::string_view user, Clock::time_point now) const;
  std::chrono::seconds lifetime() const { return lifetime_; }

 private:
  std::string Mac(std::string_view text) const;

  const std::chrono::seconds lifetime_;
  bool keyed_ = false;
  std::array<unsigned char, 32> key_{};
};

}  // namespace webadmin
