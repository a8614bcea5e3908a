// Logs in the user named by its argument through the test build of libwto,
// whose lock points (login/lock/test_hooks.hpp) the environment's WTO_LOCK_HOOK
// lets a test drive.
#include "wto.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  wto_setTime(argv[1], "10.0.0.1");
  return 0;
}
