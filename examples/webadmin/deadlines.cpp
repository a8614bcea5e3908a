/*
 * Tracks open connections and shuts down or resumes them from one background thread. The server's
 * calls update the exchange table under the mutex, and Run() wakes at least every kSweep to resume
 * what is due and shut what is overdue. Shutting a descriptor down only marks its entry; the entry
 * stays until Closed() removes it. Stop() ends the thread first and then resumes whatever was
 * still waiting.
 */
#include "deadlines.hpp"

#include <vector>

#include <sys/socket.h>

#include <microhttpd.h>

namespace webadmin {
namespace {

// How often overdue heads are looked for: the deadline holds to within this.
constexpr std::chrono::milliseconds kSweep{250};

}  // namespace

// The thread starts in the initializer list, so thread_ must remain the last member: Run() uses
// the mutex, the maps and the flags at once.
Deadlines::Deadlines(std::chrono::milliseconds exchange_deadline, std::size_t max_counted)
    : exchange_deadline_(exchange_deadline), max_counted_(max_counted), thread_([this] { Run(); }) {}

Deadlines::~Deadlines() { Stop(); }

// Keeps counted_ and the per-address numbers equal to the entries for which Counted() holds. Hence
// -1 must come before a flag is set and +1 after it is cleared; for an entry already shut, as when
// Closed() follows Shut(), the call changes nothing.
void Deadlines::Count(const Exchange& e, int change) {
  if (!Counted(e)) return;
  if (change > 0) {
    ++counted_;
    ++counted_by_address_[e.address];
    return;
  }
  --counted_;
  if (auto it = counted_by_address_.find(e.address); it != counted_by_address_.end() && --it->second == 0)
    counted_by_address_.erase(it);
}

// Under the lock: Closed() comes before MHD closes the descriptor, so the
// one shut down is still this connection's.
void Deadlines::Shut(Exchange& e) {
  Count(e, -1);
  ::shutdown(e.fd, SHUT_RDWR);
  e.shut = true;
}

// For example, with max_counted 4 and addresses holding 3 and 2, the first loses its oldest
// connection and the loop ends at 4.
void Deadlines::MakeRoom() {
  while (counted_ > max_counted_) {
    // The address holding the most connections; with n addresses over
    // max_counted in all, it holds more than max_counted / n, its fair share.
    const std::string* most = nullptr;
    std::size_t held = 0;
    for (const auto& [address, n] : counted_by_address_) {
      if (n > held) {
        most = &address;
        held = n;
      }
    }
    if (most == nullptr) return;
    Exchange* oldest = nullptr;
    for (auto& [connection, e] : exchanges_) {
      if (Counted(e) && e.address == *most && (oldest == nullptr || e.since < oldest->since)) oldest = &e;
    }
    if (oldest == nullptr) return;
    Shut(*oldest);
    ++counts_.evicted;
  }
}

void Deadlines::Started(MHD_Connection* connection, int fd, const std::string& address) {
  const std::lock_guard lock(mutex_);
  auto [it, fresh] = exchanges_.try_emplace(connection);
  // An entry left under the same pointer gives its count back before it is overwritten, or its old
  // address would keep it.
  if (!fresh) Count(it->second, -1);
  it->second = Exchange{fd, address, false, false, Clock::now()};
  Count(it->second, +1);
  MakeRoom();
}

void Deadlines::AwaitNextHead(MHD_Connection* connection) {
  const std::lock_guard lock(mutex_);
  if (auto it = exchanges_.find(connection); it != exchanges_.end()) it->second.since = Clock::now();
}

void Deadlines::Closed(MHD_Connection* connection) {
  const std::lock_guard lock(mutex_);
  if (auto it = exchanges_.find(connection); it != exchanges_.end()) {
    Count(it->second, -1);
    exchanges_.erase(it);
  }
}

Deadlines::Counts Deadlines::counts() {
  const std::lock_guard lock(mutex_);
  return counts_;
}

void Deadlines::ResumeAfter(MHD_Connection* connection, std::chrono::milliseconds delay) {
  {
    const std::lock_guard lock(mutex_);
    if (!stopping_) {
      if (auto it = exchanges_.find(connection); it != exchanges_.end()) {
        Count(it->second, -1);
        it->second.suspended = true;
        // An exchange begun at 0 s and held at 2 s for 1 s now counts as begun at 1 s, so a 10 s
        // deadline falls at 11 s.
        it->second.since += delay;
      }
      resumes_.emplace(Clock::now() + delay, connection);
      wake_.notify_one();
      return;
    }
  }
  MHD_resume_connection(connection);
}

void Deadlines::Stop() {
  {
    const std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
    wake_.notify_one();
  }
  // Joined without the lock, since Run() needs it to see stopping_ and leave.
  thread_.join();
  std::multimap<Clock::time_point, MHD_Connection*> left;
  {
    const std::lock_guard lock(mutex_);
    left.swap(resumes_);
  }
  for (const auto& [when, connection] : left) MHD_resume_connection(connection);
}

void Deadlines::Run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    auto wake_at = Clock::now() + kSweep;
    if (!resumes_.empty() && resumes_.begin()->first < wake_at) wake_at = resumes_.begin()->first;
    // An early or spurious wake costs only an extra pass: everything below is compared with the
    // time again.
    wake_.wait_until(lock, wake_at);
    const auto now = Clock::now();
    std::vector<MHD_Connection*> due;
    while (!resumes_.empty() && resumes_.begin()->first <= now) {
      MHD_Connection* connection = resumes_.begin()->second;
      resumes_.erase(resumes_.begin());
      due.push_back(connection);
      if (auto it = exchanges_.find(connection); it != exchanges_.end() && it->second.suspended) {
        it->second.suspended = false;
        Count(it->second, +1);
      }
    }
    for (auto& [connection, e] : exchanges_) {
      // Shut() makes Counted() false, so a connection is added to `overdue` once, however many
      // sweeps pass before it closes.
      if (Counted(e) && now - e.since >= exchange_deadline_) {
        Shut(e);
        ++counts_.overdue;
      }
    }
    MakeRoom();  // those resumed may count again
    // MHD is called without the lock, as in Stop() and ResumeAfter(), so a callback that enters
    // this class cannot deadlock on it.
    lock.unlock();
    for (MHD_Connection* connection : due) MHD_resume_connection(connection);
    lock.lock();
  }
}

}  // namespace webadmin
