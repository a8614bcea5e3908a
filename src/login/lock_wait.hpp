// Taking the table's fcntl lock with a bounded wait.
#pragma once

#include "support/library_mutex.hpp"

namespace wto::login {

// Takes a write lock on the whole of fd, waiting at most until the
// deadline. A free lock is taken at once. A held one is waited for in the
// kernel's queue of F_SETLKW (so 32 processes contending are all served in
// turn), by a helper thread that is cancelled at the deadline; when no
// thread can be made, by retrying with growing sleeps. True when held.
bool LockBefore(int fd, Deadline deadline) noexcept;

}  // namespace wto::login
