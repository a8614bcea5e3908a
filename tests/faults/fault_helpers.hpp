// Small helpers shared by the fault tests.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "lock_queue.hpp"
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

// Makes a child (as `uid` unless 0) that runs `take` and, when it returns
// true, keeps what it took until it is killed. Returns once it was taken.
inline pid_t HoldInChild(uid_t uid, const std::function<bool()>& take) {
  int ready[2];
  EXPECT_EQ(::pipe(ready), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (uid != 0 && ::setresuid(uid, uid, uid) != 0) std::_Exit(1);
    if (!take()) std::_Exit(1);
    (void)::write(ready[1], "x", 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char byte = 0;
  EXPECT_EQ(::read(ready[0], &byte, 1), 1) << "the child did not take what it was to hold";
  ::close(ready[0]);
  return pid;
}

// Runs body in a child (as `uid`, its group too, unless 0); its exit
// status (0 when body was true), or -1 when it ran past the bound.
inline int RunAs(uid_t uid, const std::function<bool()>& body, std::chrono::milliseconds bound) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (uid != 0 && (::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0)) std::_Exit(3);
    std::_Exit(body() ? 0 : 1);
  }
  return WaitBounded(pid, bound);
}

}  // namespace wto::test
