/*
 * Makes shadow(5) test data: CryptHash has libxcrypt draw a salt and hash a password, ShadowLine
 * joins such a hash into an entry, and PasswordOf gives repeatable text.
 */
#include "shadow_fixture.hpp"

#include <crypt.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace wto::test {

std::string CryptHash(const std::string& prefix, const std::string& password) {
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  if (crypt_gensalt_rn(prefix.c_str(), 0, nullptr, 0, setting, sizeof setting) == nullptr) {
    ADD_FAILURE() << "crypt_gensalt_rn refuses prefix '" << prefix << "'";
    return {};
  }
  auto data = std::make_unique<crypt_data>();
  // The hash lies inside data, so the return below copies it into a string before data is freed.
  const char* hash = crypt_rn(password.c_str(), setting, data.get(), sizeof(crypt_data));
  if (hash == nullptr) {
    ADD_FAILURE() << "crypt_rn fails for setting '" << setting << "'";
    return {};
  }
  return hash;
}

std::string ShadowLine(const std::string& name, const std::string& hash, const std::string& lastchg,
                       const std::string& min) {
  return name + ":" + hash + ":" + lastchg + ":" + min + ":99999:7:::\n";
}

std::string PasswordOf(std::size_t length, char seed) {
  std::string text(length, ' ');
  // Stays within '!'..'~': seed 'a' (97) starts at 97 % 94 = 3, which is '$', and the next
  // character is '+'.
  for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<char>('!' + (seed + i * 7) % 94);
  return text;
}

int OpenDescriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count - 1;
}

}  // namespace wto::test
