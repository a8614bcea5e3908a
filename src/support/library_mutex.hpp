// The one mutex that serialises the library's own work within a process:
// every login operation (from its load to its last store, the lock-file span
// included) and the start of the private daemon.
//
// Waiters are served in arrival order and wait at most until a deadline, so
// no thread of a busy process is starved or held for ever. The owning thread
// may take it again (an operation that holds it across a helper that takes it
// too). fork() waits until no other thread is inside, so the child gets the
// library whole and unlocked.
#pragma once

#include <chrono>

namespace wto {

using Deadline = std::chrono::steady_clock::time_point;

// Holds the library mutex for its scope, if it got it before the deadline.
class LibraryMutexHold {
 public:
  explicit LibraryMutexHold(Deadline deadline) noexcept;
  ~LibraryMutexHold();
  LibraryMutexHold(const LibraryMutexHold&) = delete;
  LibraryMutexHold& operator=(const LibraryMutexHold&) = delete;

  bool Held() const noexcept { return held_; }

 private:
  bool held_;
};

}  // namespace wto
