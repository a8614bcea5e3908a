// The server's browser sessions: cookie token -> user, each with the token
// its forms carry against cross-site requests.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace webadmin {

// 128 random bits from getrandom(2) as 32 lower-case hex digits; nothing
// when the kernel gives no randomness.
std::optional<std::string> RandomToken();

// True when a and b are equal, in time that depends on their lengths only.
bool SameSecret(std::string_view a, std::string_view b);

struct Session {
  std::string user;
  std::string csrf;  // the hidden field every POST form of this session carries
};

class Sessions {
 public:
  // At most `limit` sessions are kept; a new one beyond it ends the oldest.
  explicit Sessions(std::size_t limit = 256) : limit_(limit) {}

  // A new session of `user`; returns its cookie token, or nothing when no
  // randomness is available.
  std::optional<std::string> Open(std::string_view user);
  // The session of `token`, or null.
  const Session* Find(std::string_view token) const;
  void Close(std::string_view token);
  std::size_t size() const { return by_token_.size(); }

 private:
  std::size_t limit_;
  std::unordered_map<std::string, Session> by_token_;
  std::deque<std::string> order_;  // tokens, oldest first (may name closed ones)
};

}  // namespace webadmin
