// pw_encrypt: the "$2$" digest for "$2$" salts, crypt(3) for all others.
#include <crypt.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "passwd/crypt_result.hpp"
#include "passwd/secret.hpp"
#include "wto.h"

namespace wto::passwd {
namespace {

// Documented as static: one result per thread, overwritten by that
// thread's next call, so threads checking passwords at once never see each
// other's hashes.
thread_local char crypt_result[kCryptResultSize];

struct WipeCryptData {
  void operator()(crypt_data* data) const {
    explicit_bzero(data, sizeof *data);
    std::free(data);
  }
};
// crypt_data is 32 KiB and ends up holding the passphrase: on the heap,
// zeroed as crypt_rn requires, wiped when done.
using CryptData = std::unique_ptr<crypt_data, WipeCryptData>;

char* CryptToStatic(const char* key, const char* salt) {
  WipeCryptResult();
  CryptData data(static_cast<crypt_data*>(std::calloc(1, sizeof(crypt_data))));
  if (!data) return nullptr;
  const char* hashed = crypt_rn(key, salt, data.get(), sizeof(crypt_data));
  // crypt_rn gives NULL on failure; answer as crypt(3) does, with a failure
  // text that can never equal the salt, so a caller comparing the two gets
  // "no match" rather than a null pointer.
  if (hashed == nullptr || hashed[0] == '\0' || hashed[0] == '*') {
    hashed = std::strncmp(salt, "*0", 2) == 0 ? "*1" : "*0";
  }
  const std::size_t length = strnlen(hashed, kCryptResultSize - 1);
  std::memcpy(crypt_result, hashed, length);
  crypt_result[length] = '\0';
  return crypt_result;
}

// sha1_crypt reads 67 bytes whatever the key's length: it gets a zeroed
// copy instead, so a shorter key is read only up to its terminator and the
// bytes after that count as zeros; for a key of 67 bytes or more the result
// is the same as for the key itself.
char* DigestOf(const char* key) {
  SecretBuffer<kDigestKeySize> padded;
  std::memcpy(padded.data(), key, strnlen(key, padded.size()));
  return sha1_crypt(padded.data());
}

}  // namespace

bool IsCryptResult(const char* text) { return text == crypt_result; }

void WipeCryptResult() { explicit_bzero(crypt_result, sizeof crypt_result); }

}  // namespace wto::passwd

extern "C" WTO_EXPORT char* pw_encrypt(const char* key, const char* salt) {
  if (key == nullptr || salt == nullptr) return nullptr;
  if (std::strncmp(salt, "$2$", 3) == 0) return wto::passwd::DigestOf(key);
  char* result = wto::passwd::CryptToStatic(key, salt);
  wto::passwd::BurnStack<wto::passwd::kCryptFrames>();
  return result;
}
