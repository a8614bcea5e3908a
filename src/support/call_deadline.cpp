#include "support/call_deadline.hpp"

namespace wto {
namespace {

struct ThreadDeadline {
  bool set = false;
  Deadline at{};
};
thread_local ThreadDeadline current;

}  // namespace

CallDeadline::CallDeadline() noexcept : outermost_(!current.set) {
  if (!outermost_) return;
  current.at = std::chrono::steady_clock::now() + kCallWait;
  current.set = true;
}

CallDeadline::~CallDeadline() {
  if (outermost_) current.set = false;
}

Deadline CallDeadline::Current() noexcept {
  return current.set ? current.at : std::chrono::steady_clock::now() + kCallWait;
}

}  // namespace wto
