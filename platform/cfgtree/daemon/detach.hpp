// cfgtree -d: go to the background once the socket serves, so that a
// script can use the daemon as soon as the command returns.
#pragma once

#include <optional>

#include "cfgtree/status.hpp"
#include "cfgtree/unique_fd.hpp"

namespace cfgtree {

class Detach {
 public:
  // Forks. In the child, leaves *parent_exit empty and the daemon goes on to
  // serve. In the parent, waits until the child serves (or ends) and sets
  // *parent_exit to the status the command exits with: 0 once the socket is
  // in place, else the child's own (it has said why on standard error).
  // A failure is the parent's to tell and exit 1 on: no pipe or no fork, or
  // a child killed before it served.
  Status Start(std::optional<int>* parent_exit);

  // Tells the waiting parent the socket serves, and lets go of the caller's
  // standard streams. Does nothing without Start().
  void Ready();

 private:
  UniqueFd to_parent_;
};

}  // namespace cfgtree
