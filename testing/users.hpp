// The made-up users that the benchmarks and the stress run fill the table
// with: index i has a name and an address of its own.
#pragma once

#include <cstdio>
#include <string>

namespace wto::sandbox {

inline std::string UserName(int index) {
  char name[32];
  std::snprintf(name, sizeof name, "user%05d", index);
  return name;
}

inline std::string UserAddress(int index) {
  char ip[32];
  std::snprintf(ip, sizeof ip, "198.51.%d.%d", (index / 250) % 250, index % 250 + 1);
  return ip;
}

}  // namespace wto::sandbox
