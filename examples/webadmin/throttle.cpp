#include "throttle.hpp"

#include <algorithm>

namespace webadmin {
namespace {

std::string UserKey(std::string_view user) { return "u:" + std::string(user); }
std::string AddressKey(std::string_view address) { return "a:" + std::string(address); }
}  // namespace

Throttle::Clock::time_point Throttle::HeldUntil(const std::string& key) const {
  const auto it = entries_.find(key);
  return it == entries_.end() ? Clock::time_point{} : it->second.held_until;
}

int Throttle::HeldFor(std::string_view user, std::string_view address, Clock::time_point now) {
  while (!recent_failures_.empty() && now - recent_failures_.front() >= std::chrono::seconds(1))
    recent_failures_.pop_front();
  Clock::time_point until = std::max(HeldUntil(UserKey(user)), HeldUntil(AddressKey(address)));
  if (static_cast<int>(recent_failures_.size()) >= limits_.failures_per_second &&
      !Trusted(user, address))
    until = std::max(until, recent_failures_.front() + std::chrono::seconds(1));
  if (until <= now) return 0;
  const auto wait = std::chrono::ceil<std::chrono::seconds>(until - now).count();
  return static_cast<int>(std::max<decltype(wait)>(wait, 1));
}

void Throttle::Fail(const std::string& key, Clock::time_point now) {
  auto it = entries_.find(key);
  if (it == entries_.end()) {
    MakeRoom(now);
    it = entries_.emplace(key, Entry{}).first;
  }
  Entry& e = it->second;
  if (e.failures > 0 && now - e.last_failure >= limits_.forget_after) e.failures = 0;
  e.failures = std::min(e.failures + 1, 30);
  auto backoff = limits_.first_backoff;
  for (int i = 1; i < e.failures && backoff < limits_.max_backoff; ++i) backoff *= 2;
  e.held_until = now + std::min(backoff, limits_.max_backoff);
  e.last_failure = now;
}

void Throttle::Failed(std::string_view user, std::string_view address, Clock::time_point now) {
  Fail(UserKey(user), now);
  Fail(AddressKey(address), now);
  recent_failures_.push_back(now);
}

void Throttle::Succeeded(std::string_view user, std::string_view address) {
  entries_.erase(UserKey(user));
  entries_.erase(AddressKey(address));
  Trust(user, address);
}

bool Throttle::Trusted(std::string_view user, std::string_view address) const {
  const auto it = trusted_.find(std::string(user));
  return it != trusted_.end() &&
         std::any_of(it->second.begin(), it->second.end(), [&](const Pair& p) { return p.address == address; });
}

void Throttle::Trust(std::string_view user, std::string_view address) {
  if (limits_.max_trusted == 0 || limits_.trusted_per_account == 0) return;
  auto& mine = trusted_[std::string(user)];
  if (const auto it = std::find_if(mine.begin(), mine.end(), [&](const Pair& p) { return p.address == address; });
      it != mine.end()) {
    mine.erase(it);
    --trusted_count_;
  }
  mine.push_back(Pair{std::string(address), ++trusted_stamp_});
  ++trusted_count_;
  if (mine.size() > limits_.trusted_per_account) {
    mine.pop_front();
    --trusted_count_;
  }
  // Too many in all: the account holding the most gives up its oldest, so
  // one account's logins take the room of no account with fewer.
  while (trusted_count_ > limits_.max_trusted) {
    auto most = trusted_.end();
    for (auto it = trusted_.begin(); it != trusted_.end(); ++it) {
      if (most == trusted_.end() || it->second.size() > most->second.size() ||
          (it->second.size() == most->second.size() && it->second.front().stamp < most->second.front().stamp))
        most = it;
    }
    most->second.pop_front();
    --trusted_count_;
    if (most->second.empty()) trusted_.erase(most);
  }
}

void Throttle::MakeRoom(Clock::time_point now) {
  if (entries_.size() < limits_.max_entries) return;
  std::erase_if(entries_, [&](const auto& kv) { return now - kv.second.last_failure >= limits_.forget_after; });
  // Still full: the key failed longest ago goes. New keys come in no faster
  // than the global bound lets failures through, so this takes a key that
  // has not failed for max_entries / failures_per_second seconds at least.
  while (entries_.size() >= limits_.max_entries) {
    const auto oldest = std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
      return a.second.last_failure < b.second.last_failure;
    });
    entries_.erase(oldest);
  }
}

}  // namespace webadmin
