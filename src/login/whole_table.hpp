// The whole-table way of each operation: load every record, change them in
// memory, store them all (delete "wto", then the count and every record
// numbered from 1). WithTable (operation.hpp) takes it for a tree that the
// library did not write itself, which the whole store then puts right; it
// leaves the tree exactly as the regular way would (the rule stated there).
// Each runs with the lock held and the pending change completed; the
// results are those of the operation that calls it.
#pragma once

#include <cstdint>

#include "login/lock/table_lock.hpp"

namespace wto::login::whole {

int SetTime(const TableLock& lock, const char* name, const char* ip);          // outcome.hpp
int ChkTime(const TableLock& lock, const char* name, const char* ip, int32_t idle);  // WTO_*
int GetTime(const char* name);                                                 // seconds, or -1
int DelTime(const TableLock& lock, const char* name);                          // outcome.hpp
int ResetTime(const TableLock& lock);                                          // outcome.hpp
// Removes the records idle for more than `limit` seconds at `now`.
int DelTimeoutNode(const TableLock& lock, int32_t now, int32_t limit);         // outcome.hpp

}  // namespace wto::login::whole
