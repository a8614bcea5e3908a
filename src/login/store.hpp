// Reading the login table from the private tree into memory (the store is
// TableWrites, writes.hpp).
//
//   /wto/count               number of records
//   /wto/item:N/name         N = 1..count, in table order
//   /wto/item:N/wto_ip
//   /wto/item:N/wto_time
//   /wto/item:N/wto_login
//
// An empty table has no "wto" node at all.
#pragma once

#include <cstdint>
#include <vector>

#include "login/writes.hpp"
#include "wto.h"

// Replaces the in-memory table with the records of the tree. A missing
// count, one of 0 or less, or text without digits is an empty table; a
// count past INT32_MAX reads every item there is; the first item without a
// name node ends the table. False when the daemon did not deliver what is
// there (any failure other than a missing node) or a record could not be
// allocated: the table is then cleared and must not be stored.
bool wto_loadList();

namespace wto::login {

// Which records of the tree a load keeps: all, or those the predicate
// accepts (the purge's live ones).
using KeepRecord = bool (*)(const wto_node& record, const void* context);

// The count as the load reads it: false when it could not be read; a
// missing count reads as 0.
bool ReadCount(int32_t* count);
// A count's text as the load takes it: as strtol reads it (blanks and a
// sign first, digits up to the first other byte, none read as 0), with a
// value past INT32_MAX as INT32_MAX, so that every item up to the first
// missing one is read and none is wrapped away, and one below INT32_MIN as
// INT32_MIN (negative like any other: an empty table).
int32_t CountFromText(const char* text);
// The rest of the load, once the count is read: appends items 1..count that
// `keep` accepts to the empty in-memory table.
bool LoadItems(int32_t count, KeepRecord keep, const void* context);
// The records the last load read, kept or not (the table as it was before
// the operation changed it): their whole store into *writes (false when no
// load read them all since ForgetLoaded), and the item numbers of those
// whose name `table` does not hold. An operation forgets them when it
// opens the table.
bool LoadedTableWrites(Writes* writes);
std::vector<int> LoadedItemsNotIn(const wto_list_t& table);
void ForgetLoaded();

// Leaf `leaf` of item `index` as the load reads it (a missing leaf reads
// as empty or 0). False when the daemon did not deliver it.
bool ReadText(int index, const char* leaf, char* buf, int len);
bool ReadNumber(int index, const char* leaf, int32_t* value);
// Address, stamp and flag of item `index` into *record, as the load reads
// them.
bool ReadLeaves(int index, wto_node* record);

}  // namespace wto::login
