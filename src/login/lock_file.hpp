// The exclusive lock on /var/lock/wto.lock that serialises, between
// processes, every operation that loads, changes and stores the table.
#pragma once

#include "support/unique_fd.hpp"

namespace wto::login {

inline constexpr const char* kLockFile = "/var/lock/wto.lock";

// Holds the lock from construction to destruction. When the file cannot be
// opened or locked the operation goes on without it.
class TableLock {
 public:
  TableLock();
  ~TableLock();
  TableLock(const TableLock&) = delete;
  TableLock& operator=(const TableLock&) = delete;

  // True while the file lock is held.
  bool Held() const { return held_; }
  // The locked descriptor, or -1.
  int Fd() const { return fd_.get(); }

 private:
  UniqueFd fd_;
  bool held_ = false;
};

}  // namespace wto::login
