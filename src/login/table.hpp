// The in-memory login table: a C list of heap records reached through
// p_wto_list, filled and emptied within one login operation.
#pragma once

#include "wto.h"

// The record whose name equals `name` byte for byte, or nullptr.
wto_node* wto_findNode(const char* name);
// Appends a copy of *record at the tail unless its name is already present.
// False only when a new record was needed and could not be allocated.
bool wto_appendNode(const wto_node* record);
// Unlinks and frees that very record (matched by address).
void wto_removeNode(wto_node* record);
// Frees every record and leaves the table empty.
void wto_clearList();
