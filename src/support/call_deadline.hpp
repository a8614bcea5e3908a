// The one deadline of a library call. Every wait of one call (the library
// mutex, the start of the private daemon, the lock file) ends by it, so a
// thread that waits behind another thread of its process gets the same
// bound as the thread that waits in the kernel for another process.
#pragma once

#include <chrono>

#include "support/library_mutex.hpp"

namespace wto {

// How long one call may wait in all (32 processes in turn can take a few
// seconds).
inline constexpr std::chrono::seconds kCallWait{20};

// Sets the calling thread's deadline for its scope, unless an outer scope
// of the same call set one already.
class CallDeadline {
 public:
  CallDeadline() noexcept;
  ~CallDeadline();
  CallDeadline(const CallDeadline&) = delete;
  CallDeadline& operator=(const CallDeadline&) = delete;

  // The deadline of the call the calling thread is in; now + kCallWait
  // outside any.
  static Deadline Current() noexcept;
  // When that call began; now outside any.
  static Deadline Began() noexcept;

 private:
  bool outermost_;
};

}  // namespace wto
