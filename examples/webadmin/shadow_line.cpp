// webadmin-shadow-line NAME: reads a password on standard input (one line)
// and prints NAME's /etc/shadow line with a fresh SHA-512 crypt(3) hash of
// it, for the shadow fixtures of `./run webadmin` and the browser tests.
#include <crypt.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include <string.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: webadmin-shadow-line NAME < password\n", stderr);
    return 2;
  }
  std::string password;
  std::getline(std::cin, password);
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  auto data = std::make_unique<crypt_data>();
  const char* hash = nullptr;
  if (crypt_gensalt_rn("$6$", 0, nullptr, 0, setting, sizeof setting) != nullptr)
    hash = crypt_rn(password.c_str(), setting, data.get(), sizeof(crypt_data));
  explicit_bzero(password.data(), password.size());
  if (hash == nullptr || hash[0] == '*') {
    std::fputs("webadmin-shadow-line: crypt(3) failed\n", stderr);
    return 1;
  }
  std::printf("%s:%s:19000:0:99999:7:::\n", argv[1], hash);
  return 0;
}
