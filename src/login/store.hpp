// Moving the whole login table between the private tree and memory.
//
//   /wto/count               number of records
//   /wto/item:N/name         N = 1..count, in table order
//   /wto/item:N/wto_ip
//   /wto/item:N/wto_time
//   /wto/item:N/wto_login
//
// An empty table has no "wto" node at all.
#pragma once

#include "wto.h"

// Reads item `index` of the tree into a zeroed *record (missing leaves stay
// empty or zero). Returns false when the item has no name node, or the
// daemon did not answer.
bool wto_readItem(int index, wto_node* record);
// Replaces the in-memory table with the records of the tree.
void wto_loadList();
// Replaces the "wto" subtree with the in-memory table.
void wto_storeList();
