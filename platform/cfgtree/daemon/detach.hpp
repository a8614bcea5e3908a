// cfgtree -d: go to the background once the socket serves, so that a
// script can use the daemon as soon as the command returns.
#pragma once

#include <optional>

#include "cfgtree/unique_fd.hpp"

namespace cfgtree {

class Detach {
 public:
  // Forks. In the parent, waits until the child serves (or ends) and returns
  // the status the command exits with: 0 once the socket is in place, else
  // the child's own (it has said why on standard error). In the child,
  // returns nullopt and the daemon goes on to serve; a failed fork returns 1.
  std::optional<int> Start();

  // Tells the waiting parent the socket serves, and lets go of the caller's
  // standard streams. Does nothing without Start().
  void Ready();

 private:
  UniqueFd to_parent_;
};

}  // namespace cfgtree
