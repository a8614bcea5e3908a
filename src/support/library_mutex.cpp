#include "support/library_mutex.hpp"

#include <pthread.h>

#include <condition_variable>
#include <mutex>

namespace wto {
namespace {

// A recursive mutex with a first-come queue and a bounded wait. Each waiter
// brings its own condition variable on its stack, so the shared state is
// one std::mutex and a list: after fork() the child drops the list (those
// threads do not exist there) and has nothing else to repair.
class LibraryMutex {
 public:
  LibraryMutex() {
    // Registered when the library is loaded, after the tree client (a
    // library it depends on) registered its own handlers: the prepare
    // handlers run in reverse order, so a fork first waits for the login
    // operations here and only then takes the client's lock, the order in
    // which an operation takes them.
    ::pthread_atfork([] { Instance().Prepare(); }, [] { Instance().Parent(); }, [] { Instance().Child(); });
  }

  static LibraryMutex& Instance() {
    static LibraryMutex mutex;
    return mutex;
  }

  bool Lock(Deadline deadline) {
    std::unique_lock<std::mutex> guard(state_);
    const pthread_t self = ::pthread_self();
    if (depth_ > 0 && ::pthread_equal(owner_, self) != 0) {
      ++depth_;
      return true;
    }
    if (depth_ == 0 && head_ == nullptr) {
      Take(self);
      return true;
    }
    Waiter me;
    Enqueue(&me);
    while (depth_ > 0 || head_ != &me) {
      if (me.turn.wait_until(guard, deadline) == std::cv_status::timeout && (depth_ > 0 || head_ != &me)) {
        Remove(&me);
        WakeNext();
        return false;
      }
    }
    head_ = me.next;
    if (head_ == nullptr) tail_ = nullptr;
    Take(self);
    return true;
  }

  void Unlock() {
    const std::lock_guard<std::mutex> guard(state_);
    if (--depth_ == 0) WakeNext();
  }

 private:
  struct Waiter {
    std::condition_variable turn;
    Waiter* next = nullptr;
  };

  void Take(pthread_t self) {
    owner_ = self;
    depth_ = 1;
  }
  void Enqueue(Waiter* waiter) {
    if (tail_ == nullptr) {
      head_ = waiter;
    } else {
      tail_->next = waiter;
    }
    tail_ = waiter;
  }
  void Remove(Waiter* waiter) {
    Waiter** link = &head_;
    Waiter* before = nullptr;
    while (*link != nullptr && *link != waiter) {
      before = *link;
      link = &(*link)->next;
    }
    if (*link == nullptr) return;
    *link = waiter->next;
    if (tail_ == waiter) tail_ = before;
  }
  // With state_ held: the waiter's condition variable stays alive until it
  // gets state_ back.
  void WakeNext() {
    if (depth_ == 0 && head_ != nullptr) head_->turn.notify_one();
  }

  void Prepare() {
    // Deadline::max() would overflow inside the timed wait.
    Lock(std::chrono::steady_clock::now() + std::chrono::hours(24));
    state_.lock();
  }
  void Parent() {
    state_.unlock();
    Unlock();
  }
  void Child() {
    // Only the forking thread exists here: its waiters' entries are gone.
    head_ = nullptr;
    tail_ = nullptr;
    state_.unlock();
    Unlock();
  }

  std::mutex state_;
  Waiter* head_ = nullptr;
  Waiter* tail_ = nullptr;
  pthread_t owner_{};
  int depth_ = 0;
};

// Made (and its fork handlers registered) while the library is loaded.
[[maybe_unused]] LibraryMutex& loaded = LibraryMutex::Instance();

}  // namespace

LibraryMutexHold::LibraryMutexHold(Deadline deadline) noexcept : held_(LibraryMutex::Instance().Lock(deadline)) {}

LibraryMutexHold::~LibraryMutexHold() {
  if (held_) LibraryMutex::Instance().Unlock();
}

}  // namespace wto
