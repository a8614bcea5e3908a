// check_passwd: the user's password against their hash in /etc/shadow.
#include <crypt.h>

#include <array>
#include <cstdlib>

#include "passwd/crypt_result.hpp"
#include "passwd/secret.hpp"
#include "passwd/shadow_file.hpp"
#include "support/no_cancellation.hpp"
#include "wto.h"

namespace wto::passwd {
namespace {

constexpr char kShadowPath[] = "/etc/shadow";
// libxcrypt's passphrase limit: up to 511 characters.
constexpr std::size_t kPasswordSize = 512;

// The setting run when the file has no usable hash: yescrypt at libxcrypt's
// default cost. A fixed salt will do, the result is thrown away.
const char* DefaultDecoy() {
  static const std::array<char, CRYPT_GENSALT_OUTPUT_SIZE> setting = [] {
    std::array<char, CRYPT_GENSALT_OUTPUT_SIZE> text{};
    constexpr char kSaltBytes[] = "libwto decoy salt";
    constexpr int kSaltLength = sizeof kSaltBytes - 1;
    if (crypt_gensalt_rn("$y$", 0, kSaltBytes, kSaltLength, text.data(), text.size()) == nullptr &&
        crypt_gensalt_rn("$6$", 0, kSaltBytes, kSaltLength, text.data(), text.size()) == nullptr) {
      text[0] = '\0';
    }
    return text;
  }();
  return setting.data();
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

// Every way of failing runs one hash as a real check does: against the
// user's own hash when there is a usable one, else against a decoy from the
// same file, so the time taken does not tell which names exist or are
// locked. The answer never depends on the decoy.
int CheckPassword(const char* path, const char* name, const char* password) {
  StoredHash stored;
  StoredHash decoy;
  const bool genuine = FindStoredHash(path, name, stored, decoy) == Lookup::kFound && IsUsableHash(stored.data());
  if (!genuine && decoy.data()[0] == '\0') decoy.Assign(DefaultDecoy());
  // A copy wiped on every way out. A password past crypt(3)'s limit still
  // runs a hash, and never matches.
  SecretBuffer<kPasswordSize> key;
  const bool fits = key.Assign(password);
  char* computed = pw_encrypt(key.data(), genuine ? stored.data() : decoy.data());
  if (computed == nullptr) return 0;
  StoredHash candidate;
  TakeResult(computed, candidate);
  return genuine && fits && SecretEqual(candidate, stored) ? 1 : 0;
}

}  // namespace
}  // namespace wto::passwd

// Nothing thrown inside (no memory for a buffer) leaves the C interface:
// it is no match.
extern "C" WTO_EXPORT int check_passwd(const char* name, const char* password) try {
  if (name == nullptr || password == nullptr) return 0;
  const wto::NoCancellation no_cancellation;  // the shadow file is read
  return wto::passwd::CheckPassword(wto::passwd::kShadowPath, name, password);
} catch (...) {
  return 0;
}
