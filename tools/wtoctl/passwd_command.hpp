// wtoctl passwd NAME: checks a password against NAME's entry in /etc/shadow.
#pragma once

namespace wtoctl {

// argv[0] is "passwd", argv[1] the user name. The password comes from the
// first line of standard input, or from the terminal without echo. Returns
// 0 on a match, 1 when it does not match, 2 on a usage or input error.
int RunPasswd(int argc, char** argv);

}  // namespace wtoctl
