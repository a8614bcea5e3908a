// Compiled with the project's version given as WANT_*: the version macros of
// the installed header must say the same, and agree with each other.
#include <string_view>

#include "wto.h"

#define WTO_TEXT2(x) #x
#define WTO_TEXT(x) WTO_TEXT2(x)

static_assert(WTO_VERSION_MAJOR == WANT_MAJOR, "WTO_VERSION_MAJOR is the project's major version");
static_assert(WTO_VERSION_MINOR == WANT_MINOR, "WTO_VERSION_MINOR is the project's minor version");
static_assert(WTO_VERSION_PATCH == WANT_PATCH, "WTO_VERSION_PATCH is the project's patch version");
static_assert(std::string_view(WTO_VERSION_STRING) == WANT_VERSION, "WTO_VERSION_STRING is the project's version");
static_assert(std::string_view(WTO_VERSION_STRING) ==
                  WTO_TEXT(WTO_VERSION_MAJOR) "." WTO_TEXT(WTO_VERSION_MINOR) "." WTO_TEXT(WTO_VERSION_PATCH),
              "WTO_VERSION_STRING spells the three numbers");
