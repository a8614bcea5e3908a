// The login table as the private tree stores it, and the rule for a user
// name: the one description that the library, its tools, the benchmarks
// and the fuzzers build on. Header only, so that a program outside the
// library can use it without linking the library's insides.
//
//   /wto/count               number of records, as "%d" writes it
//   /wto/item:N/name         N = 1..count, in table order
//   /wto/item:N/wto_ip
//   /wto/item:N/wto_time     last activity, in wto_get_uptime() seconds
//   /wto/item:N/wto_login    login flag; 1 means logged in
//
// An empty table has no "wto" node at all.
#pragma once

#include <array>
#include <cstring>
#include <string>
#include <string_view>

#include "wto.h"

namespace wto::schema {

// The paths are the installed header's (WTO_TABLE_*).
inline constexpr const char* kRoot = &WTO_TABLE_ROOT[1];  // "wto", deleted whole by a store
inline constexpr const char* kRootPath = WTO_TABLE_ROOT;
inline constexpr const char* kCountPath = WTO_TABLE_COUNT;

inline constexpr const char* kName = WTO_TABLE_NAME;
inline constexpr const char* kIp = WTO_TABLE_IP;
inline constexpr const char* kTime = WTO_TABLE_TIME;
inline constexpr const char* kLogin = WTO_TABLE_LOGIN;
// The leaves of an item, in the order a store writes them.
inline constexpr std::array<const char*, 4> kLeaves = {kName, kIp, kTime, kLogin};

// "/wto/item:<index>", and "/wto/item:<index>/<leaf>".
inline std::string ItemPath(int index) { return WTO_TABLE_ITEM + std::to_string(index); }
inline std::string ItemPath(int index, const char* leaf) { return ItemPath(index) + "/" + leaf; }

// ---- user names ----------------------------------------------------------

// A control byte would let a listing of the table print a forged record or
// drive the terminal.
inline bool IsControlByte(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

inline bool HasControlByte(std::string_view text) {
  for (const char c : text)
    if (IsControlByte(c)) return true;
  return false;
}

// Why `name` cannot be a record's key, or nullptr when it can: 1 to 127
// bytes (a longer one cannot be stored whole, and cutting it would let two
// users share one record), none of them a control byte.
inline const char* NameProblem(const char* name) {
  if (name == nullptr || name[0] == '\0') return "a user name cannot be empty";
  if (std::strlen(name) >= sizeof(wto_node::name)) return "a user name has at most 127 characters";
  if (HasControlByte(name)) return "a user name has no control characters";
  return nullptr;
}

inline bool IsValidName(const char* name) { return NameProblem(name) == nullptr; }

}  // namespace wto::schema
