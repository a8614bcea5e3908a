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

namespace {
// Whole seconds until `until`, at least 1 while it is still ahead: what
// Retry-After and the page say.
int WaitSeconds(Throttle::Clock::time_point until, Throttle::Clock::time_point now) {
  if (until <= now) return 0;
  const auto wait = std::chrono::ceil<std::chrono::seconds>(until - now).count();
  return static_cast<int>(std::max<decltype(wait)>(wait, 1));
}
}  // namespace

int Throttle::HeldFor(std::string_view user, std::string_view address, Clock::time_point now) {
  while (!recent_failures_.empty() && now - recent_failures_.front() >= std::chrono::seconds(1))
    recent_failures_.pop_front();
  Clock::time_point until = std::max(HeldUntil(UserKey(user)), HeldUntil(AddressKey(address)));
  if (static_cast<int>(recent_failures_.size()) >= limits_.failures_per_second &&
      !Trusted(user, address))
    until = std::max(until, recent_failures_.front() + std::chrono::seconds(1));
  return WaitSeconds(until, now);
}

void Throttle::Fail(const std::string& key, Clock::time_point now) {
  auto it = entries_.find(key);
  if (it == entries_.end()) {
    MakeRoom(now);
    it = entries_.emplace(key, Entry{}).first;
  }
  Backoff(it->second, now);
}

void Throttle::Backoff(Entry& e, Clock::time_point now) const {
  if (e.failures > 0 && Ended(e, now)) e.failures = 0;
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

Throttle::Device* Throttle::DeviceEntry(std::string_view user, std::string_view device, Clock::time_point now,
                                        bool make) {
  auto account = devices_.find(std::string(user));
  if (account == devices_.end()) {
    if (!make) return nullptr;
    if (devices_.size() >= limits_.max_entries) {
      std::erase_if(devices_, [&](const auto& kv) {
        return std::all_of(kv.second.begin(), kv.second.end(),
                           [&](const Device& d) { return Ended(d.entry, now); });
      });
      if (devices_.size() >= limits_.max_entries) return nullptr;
    }
    account = devices_.emplace(std::string(user), std::vector<Device>{}).first;
  }
  auto& mine = account->second;
  for (auto& d : mine) {
    if (d.nonce == device) return &d;
  }
  if (!make) return nullptr;
  // Room is made only from counts that have ended: a cookie's failures are
  // never forgotten early to let another of the account's in.
  std::erase_if(mine, [&](const Device& d) { return Ended(d.entry, now); });
  if (mine.size() >= limits_.devices_per_account) return nullptr;
  return &mine.emplace_back(Device{std::string(device), Entry{}});
}

std::optional<int> Throttle::DeviceHeldFor(std::string_view user, std::string_view device, Clock::time_point now) {
  Device* d = DeviceEntry(user, device, now, false);
  if (d == nullptr) {
    // No count yet: trusted while there is room to make one at its first failure.
    const auto account = devices_.find(std::string(user));
    const auto held = [&](const Device& other) { return !Ended(other.entry, now); };
    if (account != devices_.end() &&
        static_cast<std::size_t>(std::count_if(account->second.begin(), account->second.end(), held)) >=
            limits_.devices_per_account)
      return std::nullopt;
    if (account == devices_.end() && devices_.size() >= limits_.max_entries) return std::nullopt;
    return 0;
  }
  return WaitSeconds(d->entry.held_until, now);
}

void Throttle::DeviceFailed(std::string_view user, std::string_view device, Clock::time_point now) {
  if (Device* d = DeviceEntry(user, device, now, true)) {
    Backoff(d->entry, now);
  } else {
    Fail(UserKey(user), now);  // no room after all: the account's failure
    recent_failures_.push_back(now);
  }
}

void Throttle::DeviceSucceeded(std::string_view user, std::string_view device, std::string_view address) {
  if (auto account = devices_.find(std::string(user)); account != devices_.end()) {
    std::erase_if(account->second, [&](const Device& d) { return d.nonce == device; });
    if (account->second.empty()) devices_.erase(account);
  }
  Trust(user, address);
}

void Throttle::MakeRoom(Clock::time_point now) {
  if (entries_.size() < limits_.max_entries) return;
  std::erase_if(entries_, [&](const auto& kv) { return Ended(kv.second, now); });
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
