#include "login/locked_table.hpp"

#include "login/table.hpp"
#include "tree/daemon_identity.hpp"

namespace wto::login {

LockedTable::LockedTable() noexcept {
  if (!lock_.Held()) return;
  // A daemon that cannot take a mark (one that refuses every write, or
  // has failed) may still answer reads: the operation goes on, and only
  // its changes are refused.
  if (!tree::ServingDaemon(&daemon_)) daemon_ = {};
}

// Only a holder may touch the table: one that gave up waiting for the
// library mutex would free the records of the thread that holds it.
LockedTable::~LockedTable() {
  if (lock_.Held()) wto_clearList();
}

}  // namespace wto::login
