// The exit statuses of wtoctl, one scheme for every subcommand.
#pragma once

namespace wtoctl {

inline constexpr int kDone = 0;         // the command did what it says
inline constexpr int kNo = 1;           // the answer is no: no record, not active, no match
inline constexpr int kUsage = 2;        // wrong words on the command line
inline constexpr int kUnavailable = 3;  // the private tree cannot be used
inline constexpr int kNotTaken = 4;     // the library reports the change not made

}  // namespace wtoctl
