// The requests a step sends, counted by the two daemons (the idle setting
// is read from the platform tree).
#pragma once

#include <functional>

#include "raw_client.hpp"
#include "trees.hpp"

namespace wto::test {

inline long RequestsOf(const std::function<void()>& run) {
  using sandbox::kPlatformSocket;
  using sandbox::kPrivateSocket;
  const long priv = sandbox::Stat(kPrivateSocket, "requests");
  const long platform = sandbox::Stat(kPlatformSocket, "requests");
  run();
  // Each count of the requests is one request itself.
  return (sandbox::Stat(kPrivateSocket, "requests") - priv - 1) +
         (sandbox::Stat(kPlatformSocket, "requests") - platform - 1);
}

}  // namespace wto::test
