// Bounds password guessing whatever the number of connections: each account
// and each client address backs off exponentially after a failed login, and
// failed logins of all clients together are held to a few per second. The
// counts live in this process only: they start from nothing when it starts.
//
// The global bound alone would let a flood from fresh addresses and names
// lock every user out. So an account that logged in from an address in this
// process is trusted there: from that address it passes the global bound
// (its own account's and address's back-off still apply). Each account keeps
// its own few such addresses, so another account's logins cannot push them
// out; one never seen waits, like a guesser, for the bound.
//
// A login that presents a valid device cookie of its account (see
// DeviceCookies) meets none of that: it is held back only by the failures
// of that cookie, which back off as an account does. Those counts are kept
// per account, a few each, so that an account's cookies cannot push out
// another's; a cookie that finds no room is taken as untrusted.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <cstdint>
#include <optional>
#include <vector>

namespace webadmin {

class Throttle {
 public:
  using Clock = std::chrono::steady_clock;

  struct Limits {
    std::chrono::seconds first_backoff{1};  // after the first failure; doubles with each next one
    std::chrono::seconds max_backoff{60};
    int failures_per_second = 5;  // of every account and address together
    std::size_t max_entries = 4096;  // accounts and addresses remembered
    std::chrono::seconds forget_after{900};  // a key's count ends this long after its last failure
    std::size_t max_trusted = 1024;  // (account, address) pairs that logged in, in all
    std::size_t trusted_per_account = 4;  // the latest addresses of each account
    std::size_t devices_per_account = 8;  // device cookies with failures counted, of each account
  };

  Throttle() : Throttle(Limits{}) {}
  explicit Throttle(Limits limits) : limits_(limits) {}

  // Zero when an attempt of `user` from `address` may be checked now;
  // otherwise the whole seconds until it may (at least 1).
  int HeldFor(std::string_view user, std::string_view address, Clock::time_point now);
  // A checked attempt failed: both keys back off, and it counts toward the global bound.
  void Failed(std::string_view user, std::string_view address, Clock::time_point now);
  // A checked attempt succeeded: both keys start over, and the pair is trusted.
  void Succeeded(std::string_view user, std::string_view address);
  // Accounts and addresses remembered (at most max_entries).
  std::size_t size() const { return entries_.size(); }

  // For an attempt of `user` with its valid device cookie `device` (the
  // cookie's nonce): zero when it may be checked now, the whole seconds
  // until it may otherwise; nothing when the cookie has no room to count
  // its failures, and the attempt goes the untrusted way.
  std::optional<int> DeviceHeldFor(std::string_view user, std::string_view device, Clock::time_point now);
  // A checked attempt with the cookie failed: the cookie alone backs off.
  void DeviceFailed(std::string_view user, std::string_view device, Clock::time_point now);
  // A checked attempt with the cookie succeeded: its count ends, the
  // account's and the address's go on (an attack on them may not be over),
  // and the pair is trusted.
  void DeviceSucceeded(std::string_view user, std::string_view device, std::string_view address);

 private:
  struct Entry {
    int failures = 0;
    Clock::time_point held_until;
    Clock::time_point last_failure;
  };
  struct Device {
    std::string nonce;
    Entry entry;
  };
  Clock::time_point HeldUntil(const std::string& key) const;
  void Fail(const std::string& key, Clock::time_point now);
  void Backoff(Entry& e, Clock::time_point now) const;
  // Whether the count of `e` has ended: its last failure is forget_after ago.
  bool Ended(const Entry& e, Clock::time_point now) const { return now - e.last_failure >= limits_.forget_after; }
  void MakeRoom(Clock::time_point now);
  void Trust(std::string_view user, std::string_view address);
  bool Trusted(std::string_view user, std::string_view address) const;
  // The cookie's count, made when there is room; null when there is none.
  Device* DeviceEntry(std::string_view user, std::string_view device, Clock::time_point now, bool make);

  Limits limits_;
  std::unordered_map<std::string, Entry> entries_;  // "u:" + user or "a:" + address
  std::deque<Clock::time_point> recent_failures_;   // within the last second
  // Each account's trusted addresses, the latest last; the pairs in all
  // and a stamp of each pair, so that the oldest of the account holding
  // the most goes when there are too many.
  struct Pair {
    std::string address;
    std::uint64_t stamp;
  };
  std::unordered_map<std::string, std::deque<Pair>> trusted_;
  std::size_t trusted_count_ = 0;
  std::uint64_t trusted_stamp_ = 0;
  std::unordered_map<std::string, std::vector<Device>> devices_;  // account -> its cookies' counts
};

}  // namespace webadmin
