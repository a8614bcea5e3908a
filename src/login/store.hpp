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

#include "wto.h"

// Replaces the in-memory table with the records of the tree. A missing
// count, or one of 0 or less, is an empty table; the first item without a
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
// The rest of the load, once the count is read: appends items 1..count that
// `keep` accepts to the empty in-memory table.
bool LoadItems(int32_t count, KeepRecord keep, const void* context);
// Leaf `leaf` of item `index` as the load reads it (a missing leaf reads
// as empty or 0). False when the daemon did not deliver it.
bool ReadText(int index, const char* leaf, char* buf, int len);
bool ReadNumber(int index, const char* leaf, int32_t* value);
// Address, stamp and flag of item `index` into *record, as the load reads
// them.
bool ReadLeaves(int index, wto_node* record);

}  // namespace wto::login
