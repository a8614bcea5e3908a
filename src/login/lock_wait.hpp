// Taking the table's fcntl lock with a bounded wait.
#pragma once

#include <chrono>

#include "support/library_mutex.hpp"

namespace wto::login {

// Takes a write lock on the whole of fd. A free lock is taken at once. A
// held one is waited for in the kernel's queue of F_SETLKW, by a helper
// thread that is cancelled when the wait ends (by retrying with growing
// sleeps when no thread can be made). The wait ends, without the lock,
// once `stall` passed with the same holder throughout (a holder that never
// lets go), or at `deadline` whatever happens. True when held.
bool LockBefore(int fd, std::chrono::milliseconds stall, Deadline deadline) noexcept;

}  // namespace wto::login
