// Shadow files made at test time, with hashes from libxcrypt.
#pragma once

#include <string>

namespace wto::test {

// crypt(3) hash of password with a fresh setting for prefix ("$y$", "$6$",
// "$1$", "" for DES, "$2b$", ...); fails the test when libxcrypt cannot.
std::string CryptHash(const std::string& prefix, const std::string& password);

// One shadow line; lastchg and min are two of the fields read as numbers.
std::string ShadowLine(const std::string& name, const std::string& hash, const std::string& lastchg = "19000",
                       const std::string& min = "0");

// A printable password of `length` characters that differs from other
// lengths and seeds.
std::string PasswordOf(std::size_t length, char seed = 'a');

// Entries in /proc/self/fd, without the one listing them.
int OpenDescriptors();

}  // namespace wto::test
