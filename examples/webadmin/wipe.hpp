// Secrets (passwords, form bodies that carry them) are wiped before their
// memory is given back.
#pragma once

#include <string>

#include <string.h>

namespace webadmin {

inline void Wipe(std::string& secret) {
  if (!secret.empty()) ::explicit_bzero(secret.data(), secret.size());
  secret.clear();
}

}  // namespace webadmin
