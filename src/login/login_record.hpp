// The two changes of one user's record that more than one operation makes,
// each in its two ways (operation.hpp): recording a login (wto_setTime,
// activity.cpp) and removing the record (wto_delTime, maintenance.cpp).
// The session changes (session.cpp) look at the record first, then make
// one of them.
#pragma once

#include "login/load.hpp"
#include "login/locked_table.hpp"
#include "login/tree_reads.hpp"

namespace wto::login {

// Records a login of `name` from `ip` now; an outcome (outcome.hpp). The
// whole way changes the table that `load` has just loaded, and stores it.
int RecordLoginRegular(LockedTable& table, const Names& names, const char* name, const char* ip);
int RecordLoginWhole(LockedTable& table, const Load& load, const char* name, const char* ip);

// Removes item `index` (the regular way, the record found already), or
// the record of `name` from the table `load` has just loaded (kNoSuchRecord
// when there is none); an outcome.
int RemoveItemRegular(LockedTable& table, const Names& names, int index);
int RemoveRecordWhole(LockedTable& table, const Load& load, const char* name);

}  // namespace wto::login
