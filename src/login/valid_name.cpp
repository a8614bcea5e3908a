// wto_isValidName: the user-name rule of the table (schema.hpp), for the
// services that check a name before they go further with a login.
#include "login/schema.hpp"
#include "support/last_error.hpp"
#include "wto.h"

extern "C" int wto_isValidName(const char* name) {
  wto::ClearLastError();
  if (const char* why = wto::schema::NameProblem(name)) {
    wto::SetLastError(why);
    return 0;
  }
  return 1;
}
