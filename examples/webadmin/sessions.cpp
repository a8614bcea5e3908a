#include "sessions.hpp"

#include <array>
#include <cerrno>

#include <sys/random.h>

namespace webadmin {

std::optional<std::string> RandomToken() {
  std::array<unsigned char, 16> bytes{};
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  token.reserve(bytes.size() * 2);
  for (const unsigned char b : bytes) {
    token += kHex[b >> 4];
    token += kHex[b & 0xf];
  }
  return token;
}

bool SameSecret(std::string_view a, std::string_view b) {
  unsigned diff = a.size() == b.size() ? 0U : 1U;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const unsigned char other = i < b.size() ? static_cast<unsigned char>(b[i]) : 0U;
    diff |= static_cast<unsigned char>(a[i]) ^ other;
  }
  return diff == 0;
}

std::optional<std::string> Sessions::Open(std::string_view user) {
  auto token = RandomToken();
  auto csrf = RandomToken();
  if (!token || !csrf) return std::nullopt;
  while (by_token_.size() >= limit_ && !order_.empty()) {
    by_token_.erase(order_.front());
    order_.pop_front();
  }
  by_token_[*token] = Session{std::string(user), std::move(*csrf)};
  order_.push_back(*token);
  if (order_.size() > 2 * limit_) {  // closed tokens behind a long-lived one
    std::erase_if(order_, [this](const std::string& t) { return by_token_.find(t) == by_token_.end(); });
  }
  return token;
}

const Session* Sessions::Find(std::string_view token) const {
  const auto it = by_token_.find(std::string(token));
  return it == by_token_.end() ? nullptr : &it->second;
}

void Sessions::Close(std::string_view token) {
  by_token_.erase(std::string(token));
  // order_ keeps the token until it reaches the front; erase() of a closed
  // one there is a no-op. Drop such leading entries now so it stays short.
  while (!order_.empty() && by_token_.find(order_.front()) == by_token_.end()) order_.pop_front();
}

}  // namespace webadmin
