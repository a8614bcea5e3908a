// Loading the login table from the private tree into the in-memory list
// (table.hpp), and remembering, for the operation that loaded it, the
// records as the tree held them: the undo of the operation's whole store,
// and the items whose sessions that store ends.
//
// A missing count, one of 0 or less, or text without digits is an empty
// table; a count past INT32_MAX reads every item there is; the first item
// without a name node ends the table.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "login/tree_reads.hpp"
#include "login/writes.hpp"
#include "wto.h"

// Replaces the in-memory table with the records of the tree (Load::All).
// False when the daemon did not deliver what is there (any failure other
// than a missing node) or a record could not be allocated: the table is
// then cleared and must not be stored.
bool wto_loadList();

namespace wto::login {

// Which records of the tree a load keeps: all, or those the predicate
// accepts (the purge's live ones).
using KeepRecord = bool (*)(const wto_node& record, const void* context);

// One operation's load. Each call empties the in-memory table first, and
// reads as the reads of the tree do (tree_reads.hpp): kFailed when the
// daemon did not deliver what is there (any failure other than a missing
// node), and the table is then left empty and Whole() false; kMissing for a
// tree without a table. A record that cannot be allocated throws
// std::bad_alloc, as every allocation of an operation does (c_boundary.hpp).
class Load {
 public:
  // Every record.
  Read All();
  // Items 1..count (the count read already) that `keep` accepts.
  Read Items(std::int32_t count, KeepRecord keep = nullptr, const void* context = nullptr);

  // Whether the last call read every item of the tree.
  bool Whole() const { return whole_; }
  // The whole store of the table as it was read, kept or not; only when
  // Whole().
  Writes StoreAsRead() const;
  // The item numbers of the records read that `table` no longer holds.
  std::vector<int> ItemsNotIn(const wto_list_t& table) const;

 private:
  // Empties the in-memory table and what was read.
  void Forget();

  std::vector<std::pair<int, wto_node>> read_;  // item number, record
  bool whole_ = false;
};

}  // namespace wto::login
