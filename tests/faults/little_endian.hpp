// The lock file's record keeps its numbers little-endian on every CPU; the
// tests build and read records byte by byte, without the code under test.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <fstream>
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

// The record at the start of the lock file `path`: its header and the body
// its size gives; the rest of the file (the change count's page, far past
// any record) is no part of it. Empty when no whole record is there.
inline std::string RecordIn(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::string record(16, '\0');
  in.read(record.data(), 16);
  if (!in) return "";
  const auto size = GetLittleEndian<std::uint32_t>(std::string_view(record).substr(4));
  if (size > (64U << 20)) return "";
  record.resize(16 + size);
  in.read(record.data() + 16, size);
  return in ? record : "";
}

}  // namespace wto::test
