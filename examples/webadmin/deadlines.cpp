#include "deadlines.hpp"

#include <vector>

#include <sys/socket.h>

#include <microhttpd.h>

namespace webadmin {
namespace {

// How often overdue heads are looked for: the deadline holds to within this.
constexpr std::chrono::milliseconds kSweep{250};

}  // namespace

Deadlines::Deadlines(std::chrono::milliseconds head_deadline, std::size_t max_awaited)
    : head_deadline_(head_deadline), max_awaited_(max_awaited), thread_([this] { Run(); }) {}

Deadlines::~Deadlines() { Stop(); }

void Deadlines::Started(MHD_Connection* connection, int fd) {
  const std::lock_guard lock(mutex_);
  heads_[connection] = Head{fd, true, false, Clock::now()};
  // Too many awaited: the oldest goes, so a newcomer is always let in and
  // has the time a real client needs to send its request.
  std::size_t awaited = 0;
  Head* oldest = nullptr;
  for (auto& [other, head] : heads_) {
    if (!head.awaited || head.shut) continue;
    ++awaited;
    if (oldest == nullptr || head.since < oldest->since) oldest = &head;
  }
  if (awaited > max_awaited_ && oldest != nullptr) {
    ::shutdown(oldest->fd, SHUT_RDWR);
    oldest->shut = true;
  }
}

void Deadlines::HeadDone(MHD_Connection* connection) {
  const std::lock_guard lock(mutex_);
  if (auto it = heads_.find(connection); it != heads_.end()) it->second.awaited = false;
}

void Deadlines::AwaitNextHead(MHD_Connection* connection) {
  const std::lock_guard lock(mutex_);
  if (auto it = heads_.find(connection); it != heads_.end()) {
    it->second.awaited = true;
    it->second.since = Clock::now();
  }
}

void Deadlines::Closed(MHD_Connection* connection) {
  const std::lock_guard lock(mutex_);
  heads_.erase(connection);
}

void Deadlines::ResumeAfter(MHD_Connection* connection, std::chrono::milliseconds delay) {
  {
    const std::lock_guard lock(mutex_);
    if (!stopping_) {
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
    wake_.wait_until(lock, wake_at);
    const auto now = Clock::now();
    std::vector<MHD_Connection*> due;
    while (!resumes_.empty() && resumes_.begin()->first <= now) {
      due.push_back(resumes_.begin()->second);
      resumes_.erase(resumes_.begin());
    }
    // Shut down under the lock: Closed() comes before MHD closes the
    // descriptor, so the one shut down is still this connection's.
    for (auto& [connection, head] : heads_) {
      if (head.awaited && !head.shut && now - head.since >= head_deadline_) {
        ::shutdown(head.fd, SHUT_RDWR);
        head.shut = true;
      }
    }
    lock.unlock();
    for (MHD_Connection* connection : due) MHD_resume_connection(connection);
    lock.lock();
  }
}

}  // namespace webadmin
