// A change of the stored table as the requests that make it: sets and
// deletes, each of which can be repeated with the same effect, so a list
// that stopped part way is completed by running all of it again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "login/schema.hpp"
#include "wto.h"

namespace wto::login {

struct Write {
  enum Kind : std::uint8_t { kSet = 1, kDel = 2 };
  Kind kind = kSet;
  std::string path;
  std::string value;  // of a set
};
using Writes = std::vector<Write>;

using schema::ItemPath;

// Appends the four sets that store a record as item `index`: name, address,
// stamp and flag, in that order.
void AppendRecord(Writes* writes, int index, const char* name, const wto_node& leaves);

// The whole store of `table`: delete "wto", then the count and every
// record numbered from 1 (nothing more for an empty table).
Writes TableWrites(const wto_list_t& table);

// Runs the requests in order. 0, or the first failed request's (negative)
// result: the ones after it are not sent.
int Execute(const Writes& writes);

}  // namespace wto::login
