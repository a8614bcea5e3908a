#include "support/call_deadline.hpp"

#include "support/last_error.hpp"

namespace wto {
namespace {

struct ThreadCall {
  bool set = false;
  Deadline began{};
};
thread_local ThreadCall current;

}  // namespace

CallDeadline::CallDeadline() noexcept : outermost_(!current.set) {
  if (!outermost_) return;
  ClearLastError();  // each call says only what it met itself
  current.began = std::chrono::steady_clock::now();
  current.set = true;
}

CallDeadline::~CallDeadline() {
  // An inner scope ends without clearing, so the outer call keeps its original start.
  if (outermost_) current.set = false;
}

Deadline CallDeadline::Current() noexcept { return Began() + kCallWait; }

Deadline CallDeadline::Began() noexcept { return current.set ? current.began : std::chrono::steady_clock::now(); }

}  // namespace wto
