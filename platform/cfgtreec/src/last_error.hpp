// The reason for the calling thread's last failed call, behind
// cfgtreec_last_error().
#pragma once

#include <string_view>

namespace cfgtreec {

// Keeps `why` (cut to fit) as the thread's last error; "" clears it.
void SetLastError(std::string_view why);
// Same, from up to three pieces joined.
void SetLastError(std::string_view a, std::string_view b, std::string_view c = {});
const char* LastError();

}  // namespace cfgtreec
