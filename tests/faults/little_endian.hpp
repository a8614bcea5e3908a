// The lock file's record keeps its numbers little-endian on every CPU; the
// tests build and read records byte by byte, without the code under test.
#pragma once

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>
#include <string_view>

namespace wto::test {

template <typename T>
void PutLittleEndian(std::string& out, T value) {
  char bytes[sizeof value];
  std::memcpy(bytes, &value, sizeof value);
  if constexpr (std::endian::native == std::endian::big) std::reverse(bytes, bytes + sizeof value);
  out.append(bytes, sizeof value);
}

template <typename T>
T GetLittleEndian(std::string_view from) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, from.data(), sizeof bytes);
  if constexpr (std::endian::native == std::endian::big) std::reverse(bytes, bytes + sizeof bytes);
  T value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

}  // namespace wto::test
