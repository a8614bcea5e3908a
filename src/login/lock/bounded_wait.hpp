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
// lets go), or at `deadline` whatever happens. True when held. The stall
// counts from the start of the calling thread's call at the earliest: a
// thread that waited behind another of this process for the same holder
// does not wait for it again. REQUIRES: the library mutex held.
bool LockBefore(int fd, std::chrono::milliseconds stall, Deadline deadline) noexcept;

}  // namespace wto::login
