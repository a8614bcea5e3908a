// Small helpers the test programs share, so each is written once.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "sandbox.hpp"

namespace wto::sandbox {

// A parameterised case's `what` as a test name: gtest takes only letters,
// digits and '_' there, so every other character becomes '_'.
template <typename T>
std::string TestName(const ::testing::TestParamInfo<T>& info) {
  std::string name = info.param.what;
  for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

}  // namespace wto::sandbox
