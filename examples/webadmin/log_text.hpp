// Outside text made fit for one line of the server's log.
#pragma once

#include <string>
#include <string_view>

namespace webadmin {

// Printable ASCII kept, every other byte as \xHH, cut after 64 bytes of
// input (marked "..."), so a crafted name cannot forge or flood log lines.
std::string LogText(std::string_view text);

}  // namespace webadmin
