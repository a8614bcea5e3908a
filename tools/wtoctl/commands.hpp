// The subcommands of wtoctl. Each prints one line saying what happened (on
// standard output for exit 0 and 1, as "wtoctl: ..." on standard error
// otherwise) and returns an exit status of exit_codes.hpp.
#pragma once

#include <span>
#include <string>

namespace wtoctl {

using Args = std::span<char* const>;

// Says "wtoctl: WHAT" and the pointer to --help on standard error; kUsage.
int UsageError(const std::string& what);

int Login(Args args);      // NAME IP
int Check(Args args);      // NAME IP
int Idle(Args args);       // NAME IP
int Logout(Args args);     // NAME
int LogoutAll(Args args);  //
int Reset(Args args);      //
int Purge(Args args);      //
int Show(Args args);       // [--json]

}  // namespace wtoctl
