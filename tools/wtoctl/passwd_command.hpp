// wtoctl passwd NAME: checks a password against NAME's entry in /etc/shadow.
#pragma once

namespace wtoctl {

// Checks the password of `name`. The password comes from the first line of
// standard input, or from the terminal without echo. Returns 0 on a match,
// 1 when it does not match, 2 for an empty name or an input error.
int RunPasswd(const char* name);

}  // namespace wtoctl
