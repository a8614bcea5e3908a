// Small helpers the test programs share, so each is written once.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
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

}  // namespace wto::sandbox
