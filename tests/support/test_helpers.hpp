// Small helpers the test programs share, so each is written once.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

#include "sandbox.hpp"

namespace wto::sandbox {

// A parameterised case's `what` (or the parameter itself, when it is text)
// as a test name: gtest takes only letters, digits and '_' there, so every
// other character becomes '_'.
template <typename T>
std::string TestName(const ::testing::TestParamInfo<T>& info) {
  std::string name;
  if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    name = std::string_view(info.param);
  } else {
    name = info.param.what;
  }
  for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

// Under AddressSanitizer memory figures say nothing (redzones around every
// allocation, a quarantine of freed memory).
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

// A whole file's bytes; "" when it cannot be read.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Replaces the file at `path` with `bytes`; returns `path`.
inline std::string WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

}  // namespace wto::sandbox
