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
  kTooLong,   // the entry's field or whole line does not fit; hash left empty
};

// False for a locked ('!', '*') or empty field: it matches no password.
bool IsUsableHash(const char* hash);

// Finds the first entry named exactly `name`, read as shadow(5) lines with
// fgetspent_r: empty aging fields are fine, a line whose numeric fields are
// not numbers is passed over, and so is a line too long to read (which, when
// it is the name's first entry, gives kTooLong). The whole file is read
// whatever the name. `decoy` gets the file's first usable hash that crypt(3)
// or the "$2$" digest can run, or is left empty when there is none.
Lookup FindStoredHash(const char* path, const char* name, StoredHash& hash, StoredHash& decoy);

}  // namespace wto::passwd
