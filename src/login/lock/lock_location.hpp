// Where the table's lock lives, and how long a holder that never lets go
// is waited for: for the lock's own files, and through table_lock.hpp for
// the rest of the library.
#pragma once

#include <chrono>

namespace wto::login {

inline constexpr const char* kLockFolder = "/var/lock";
inline constexpr const char* kLockFile = "/var/lock/wto.lock";

// How long an operation waits for the lock while its holder stays the
// same (a holder that never lets go); at most in all it waits until the
// deadline of its call (support/call_deadline.hpp), the library mutex
// included.
inline constexpr std::chrono::seconds kLockStall{5};

}  // namespace wto::login
