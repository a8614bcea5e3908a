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

std::uint64_t Sessions::NextGeneration(const std::string& user) {
  const std::uint64_t generation = ++counter_;
  generation_of_[user] = generation;
  return generation;
}

std::optional<std::string> Sessions::Open(std::string_view user, std::string_view peer) {
  auto token = RandomToken();
  auto csrf = RandomToken();
  if (!token || !csrf) return std::nullopt;
  EndUser(user);
  while (by_token_.size() >= limit_ && !order_.empty()) {
    by_token_.erase(order_.front());
    order_.pop_front();
  }
  const std::string name(user);
  by_token_[*token] = Session{name, std::move(*csrf), std::string(peer), generation_of_[name]};
  order_.push_back(*token);
  if (order_.size() > 2 * limit_) {  // ended tokens behind a long-lived one
    std::erase_if(order_, [this](const std::string& t) { return by_token_.find(t) == by_token_.end(); });
  }
  return token;
}

const Session* Sessions::Find(std::string_view token) const {
  const auto it = by_token_.find(std::string(token));
  if (it == by_token_.end()) return nullptr;
  const auto current = generation_of_.find(it->second.user);
  if (current == generation_of_.end() || current->second != it->second.generation) return nullptr;
  return &it->second;
}

void Sessions::EndUser(std::string_view user) {
  const std::string name(user);
  NextGeneration(name);
  std::erase_if(by_token_, [&](const auto& entry) { return entry.second.user == name; });
  DropEnded();
  // The generation of a user with no session left is only needed while a
  // cookie of theirs could come back; a fresh generation is never an old one.
  if (generation_of_.size() > 4 * limit_) {
    std::erase_if(generation_of_, [this](const auto& entry) {
      for (const auto& [token, session] : by_token_) {
        if (session.user == entry.first) return false;
      }
      return true;
    });
  }
}

void Sessions::EndAll() {
  by_token_.clear();
  order_.clear();
  generation_of_.clear();  // every generation a cookie holds is older than counter_
}

void Sessions::DropEnded() {
  // order_ keeps an ended token until it reaches the front; erase() of one
  // there is a no-op. Drop such leading entries now so it stays short.
  while (!order_.empty() && by_token_.find(order_.front()) == by_token_.end()) order_.pop_front();
}

}  // namespace webadmin
