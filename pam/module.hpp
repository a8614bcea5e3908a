// What pam_wto does for each PAM management group, called by the C entry
// points with the parsed options. Each returns a PAM result code and logs
// its decision with pam_syslog (authpriv).
#pragma once

#include <security/pam_modules.h>

#include "options.hpp"

namespace pam_wto {

// With `exclusive`: refuses a user whose record is active from another
// address. Otherwise passes without touching the table.
int Account(pam_handle_t* pamh, int flags, const Options& options);

// Records the login and puts WTO_ADDRESS into the PAM environment. With
// `exclusive` (on this line, or on the account line that checked this
// login) the recording refuses a user active from another address.
int OpenSession(pam_handle_t* pamh, int flags, const Options& options);

// Removes the user's record while it is still from this login's address.
int CloseSession(pam_handle_t* pamh, const Options& options);

}  // namespace pam_wto
