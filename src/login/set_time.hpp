// The regular way of recording a login (activity.cpp), for the operations
// that first look at the record themselves and then record as wto_setTime
// does.
#pragma once

#include "login/lock/table_lock.hpp"
#include "login/scan.hpp"

namespace wto::login {

// Records `name` from `ip` now on a regular tree whose names are `names`;
// an outcome (outcome.hpp).
int SetTimeRegular(const TableLock& lock, const Names& names, const char* name, const char* ip);

}  // namespace wto::login
