// The C boundary of the login operations: nothing thrown inside (an
// allocation failure, mostly) leaves through it. The scoped owners of the
// operation (lock, in-memory table) are released on the way out, and the
// table in the tree is as before or as after, since a change is committed
// only by its intent record. Every wait of the operation ends by one
// deadline, set here; and none of it is a cancellation point.
#pragma once

#include <type_traits>
#include <utility>

#include "support/call_deadline.hpp"
#include "support/no_cancellation.hpp"

namespace wto::login {

template <typename Body>
auto AtCBoundary(std::invoke_result_t<Body> failure, Body&& body) noexcept {
  const NoCancellation no_cancellation;
  const CallDeadline deadline;
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    return failure;
  }
}

template <typename Body>
void AtCBoundary(Body&& body) noexcept {
  const NoCancellation no_cancellation;
  const CallDeadline deadline;
  try {
    std::forward<Body>(body)();
  } catch (...) {
  }
}

}  // namespace wto::login
