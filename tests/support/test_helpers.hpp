// Small helpers the test programs share, so each is written once.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cctype>
#include <string>

namespace wto::sandbox {

// The exit code in a wait status, or -1 when a signal ended the child.
inline int ExitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// A parameterised case's `what` as a test name: gtest takes only letters,
// digits and '_' there, so every other character becomes '_'.
template <typename T>
std::string TestName(const ::testing::TestParamInfo<T>& info) {
  std::string name = info.param.what;
  for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

}  // namespace wto::sandbox
