// cfgtreectl --wait SECS: for scripts that start a daemon and use it next.
#pragma once

namespace cfgtreectl {

// Asks the daemon at sock for its root until it answers or seconds have
// passed. Returns 0 once it answers; else says why on standard error and
// returns 1: at once when sock can never be a socket (name too long, a
// directory part that is not one, no permission), after the wait when
// nobody answered.
int WaitForDaemon(const char* sock, double seconds);

}  // namespace cfgtreectl
