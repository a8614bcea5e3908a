// Small helpers shared by the fault tests.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "sandbox.hpp"

namespace wto::test {

// cfgtree processes alive in the sandbox (zombies not counted).
inline int CountDaemons() { return sandbox::CountProcesses("cfgtree"); }

// Waits at most `bound` for the child; its exit status, or -1 (killed) when
// it did not end in time.
inline int WaitBounded(pid_t child, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    int status = 0;
    if (::waitpid(child, &status, WNOHANG) == child) return sandbox::ExitCode(status);
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace wto::test
