// Looking up a user's stored hash in a shadow file.
#pragma once

#include <cstddef>

#include "passwd/secret.hpp"

namespace wto::passwd {

inline constexpr std::size_t kStoredHashSize = 128;  // hashes up to 127 characters
using StoredHash = SecretBuffer<kStoredHashSize>;

enum class Lookup {
  kFound,     // hash holds the entry's password field
  kNotFound,  // no entry, or the file cannot be opened or read
  kTooLong,   // the entry's field does not fit; hash left empty
};

// Finds the first entry named exactly `name` (read as fgetpwent reads
// passwd lines, so lines it cannot parse are passed over).
Lookup FindStoredHash(const char* path, const char* name, StoredHash& hash);

}  // namespace wto::passwd
