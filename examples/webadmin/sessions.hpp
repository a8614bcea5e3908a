// The server's browser sessions: cookie token -> user, each with the token
// its forms carry against cross-site requests, the address it logged in
// from, and the user's login generation it belongs to.
#pragma once

#include <cstddef>
#include <cstdint>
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
  std::string peer;  // the client address of the login
  std::uint64_t generation = 0;
};

// A user's sessions end together: every login and every ending of the user
// starts a new generation, and a cookie is valid only in the generation it
// was issued in. So no cookie from before the latest login or ending ever
// opens a page again.
class Sessions {
 public:
  // At most `limit` sessions are kept; a new one beyond it ends the oldest.
  explicit Sessions(std::size_t limit = 256) : limit_(limit) {}

  // A new session of `user` from `peer`, ending every earlier one of the
  // user; returns its cookie token, or nothing when no randomness is available.
  std::optional<std::string> Open(std::string_view user, std::string_view peer);
  // The live session of `token`, or null.
  const Session* Find(std::string_view token) const;
  // Ends every session of `user`.
  void EndUser(std::string_view user);
  // Ends every session of every user.
  void EndAll();
  std::size_t size() const { return by_token_.size(); }

 private:
  std::uint64_t NextGeneration(const std::string& user);
  void DropEnded();

  std::size_t limit_;
  std::uint64_t counter_ = 0;  // generations are never reused, whoever they are for
  std::unordered_map<std::string, Session> by_token_;
  std::unordered_map<std::string, std::uint64_t> generation_of_;  // user -> current generation
  std::deque<std::string> order_;  // tokens, oldest first (may name ended ones)
};

}  // namespace webadmin
