// The "$2$" digest against OpenSSL's one-block SHA-1, and check_passwd in a
// 1,000-line shadow file bound over /etc/shadow in the sandbox: for a "$2$"
// user and a yescrypt user, and the failing checks whose times must not
// tell an unknown or locked user from a known one with a wrong password.
#define OPENSSL_SUPPRESS_DEPRECATED  // SHA1_Transform: the one-block primitive
#include <benchmark/benchmark.h>
#include <crypt.h>
#include <openssl/sha.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "sandbox.hpp"
#include "wto.h"

namespace {

constexpr int kShadowLines = 1000;
constexpr const char* kPassword = "correct horse battery staple";

// A 512-byte key buffer, zero-filled, as check_passwd hands it on.
struct Key {
  char bytes[512] = {};
  explicit Key(const char* text) { std::strncpy(bytes, text, sizeof bytes - 1); }
};

void BM_sha1_crypt(benchmark::State& state) {
  const Key key(kPassword);
  for (auto _ : state) {
    char* text = sha1_crypt(key.bytes);
    benchmark::DoNotOptimize(text);
    std::free(text);
  }
}
BENCHMARK(BM_sha1_crypt);

// The compression alone, as sha1_crypt runs it.
void BM_sha1_compress_wto(benchmark::State& state) {
  const Key key(kPassword);
  uint32_t digest[5];
  for (auto _ : state) {
    do_sha_hash(digest, reinterpret_cast<const unsigned char*>(key.bytes) + 3);
    benchmark::DoNotOptimize(digest);
  }
}
BENCHMARK(BM_sha1_compress_wto);

void BM_openssl_sha1_transform(benchmark::State& state) {
  const Key key(kPassword);
  SHA_CTX ctx;
  for (auto _ : state) {
    SHA1_Init(&ctx);
    SHA1_Transform(&ctx, reinterpret_cast<const unsigned char*>(key.bytes) + 3);
    benchmark::DoNotOptimize(ctx);
  }
}
BENCHMARK(BM_openssl_sha1_transform);

void BM_openssl_sha1_64_bytes(benchmark::State& state) {
  const Key key(kPassword);
  unsigned char md[SHA_DIGEST_LENGTH];
  for (auto _ : state) {
    SHA1(reinterpret_cast<const unsigned char*>(key.bytes) + 3, 64, md);
    benchmark::DoNotOptimize(md);
  }
}
BENCHMARK(BM_openssl_sha1_64_bytes);

std::string YescryptHash(const char* password) {
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  if (crypt_gensalt_rn("$y$", 0, nullptr, 0, setting, sizeof setting) == nullptr) return {};
  crypt_data data{};
  const char* hash = crypt_rn(password, setting, &data, sizeof data);
  return hash != nullptr && hash[0] == '$' ? hash : std::string();
}

// 997 other users, then the "$2$" user, the yescrypt one and a locked one:
// every check reads the whole file.
bool BindShadow() {
  static bool bound = false;
  if (bound) return true;
  const std::string yescrypt = YescryptHash(kPassword);
  if (yescrypt.empty()) return false;
  const Key key(kPassword);
  char* sha = sha1_crypt(key.bytes);
  if (sha == nullptr) return false;
  std::string file;
  for (int i = 1; i <= kShadowLines - 3; ++i) {
    file += "other" + std::to_string(i) + ":" + yescrypt + ":19700:0:99999:7:::\n";
  }
  file += std::string("legacy:") + sha + ":19700:0:99999:7:::\n";
  file += "modern:" + yescrypt + ":19700:0:99999:7:::\n";
  file += "locked:!" + yescrypt + ":19700:0:99999:7:::\n";
  std::free(sha);
  try {
    wto::sandbox::BindFile(file, "/etc/shadow");
  } catch (...) {
    return false;
  }
  bound = true;
  return true;
}

void CheckUser(benchmark::State& state, const char* user, const char* password = kPassword, int expected = 1) {
  if (!BindShadow()) return state.SkipWithError("cannot bind a shadow file");
  for (auto _ : state) {
    if (check_passwd(user, password) != expected) {
      state.SkipWithError("check_passwd gave the wrong answer");
      break;
    }
  }
}

void BM_check_passwd_sha1(benchmark::State& state) { CheckUser(state, "legacy"); }
BENCHMARK(BM_check_passwd_sha1);

void BM_check_passwd_yescrypt(benchmark::State& state) { CheckUser(state, "modern"); }
BENCHMARK(BM_check_passwd_yescrypt)->Unit(benchmark::kMillisecond);

// The failing checks: a known user with a wrong password, a name the file
// does not hold, a locked ("!") user.
void BM_check_passwd_known_wrong(benchmark::State& state) { CheckUser(state, "modern", "wrong password", 0); }
BENCHMARK(BM_check_passwd_known_wrong)->Unit(benchmark::kMillisecond);

void BM_check_passwd_unknown(benchmark::State& state) { CheckUser(state, "nobody", kPassword, 0); }
BENCHMARK(BM_check_passwd_unknown)->Unit(benchmark::kMillisecond);

void BM_check_passwd_locked(benchmark::State& state) { CheckUser(state, "locked", kPassword, 0); }
BENCHMARK(BM_check_passwd_locked)->Unit(benchmark::kMillisecond);

}  // namespace
