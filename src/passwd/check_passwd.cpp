// check_passwd: the user's password against their hash in /etc/shadow.
#include <cstdlib>

#include "passwd/crypt_result.hpp"
#include "passwd/secret.hpp"
#include "passwd/shadow_file.hpp"
#include "wto.h"

namespace wto::passwd {
namespace {

constexpr char kShadowPath[] = "/etc/shadow";
// libxcrypt's passphrase limit: up to 511 characters.
constexpr std::size_t kPasswordSize = 512;

// Locked ('!', '*') and empty fields match no password, not even an empty one.
bool Usable(const StoredHash& stored) {
  const char first = stored.data()[0];
  return first != '\0' && first != '!' && first != '*';
}

// Takes pw_encrypt's result over: copies it, then wipes (and frees) it.
void TakeResult(char* computed, StoredHash& candidate) {
  candidate.Assign(computed);  // at most 127 characters: always fits
  if (IsCryptResult(computed)) {
    WipeCryptResult();
  } else {
    WipeAndFree{}(computed);
  }
}

}  // namespace
}  // namespace wto::passwd

// Nothing thrown inside (no memory for a buffer) leaves the C interface:
// it is no match.
extern "C" WTO_EXPORT int check_passwd(const char* name, const char* password) try {
  using namespace wto::passwd;
  if (name == nullptr || password == nullptr || name[0] == '\0') return 0;
  StoredHash stored;
  if (FindStoredHash(kShadowPath, name, stored) != Lookup::kFound) return 0;
  // Zero-filled first, so a "$2$" digest of bytes 3..66 depends on the
  // password alone.
  SecretBuffer<kPasswordSize> key;
  if (!key.Assign(password)) return 0;
  if (!Usable(stored)) return 0;
  char* computed = pw_encrypt(key.data(), stored.data());
  if (computed == nullptr) return 0;
  StoredHash candidate;
  TakeResult(computed, candidate);
  return SecretEqual(candidate, stored) ? 1 : 0;
} catch (...) {
  return 0;
}
