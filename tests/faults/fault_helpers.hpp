// Small helpers shared by the fault tests.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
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

// Forks a child (as `uid` unless 0) that runs `take` and, when it returns
// true, says so and ends with what `keep` returns; the child's pid, once
// it has taken what it was to take.
inline pid_t ForkTaker(uid_t uid, const std::function<bool()>& take, const std::function<int()>& keep) {
  int ready[2];
  EXPECT_EQ(::pipe(ready), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    if (uid != 0 && ::setresuid(uid, uid, uid) != 0) std::_Exit(1);
    if (!take()) std::_Exit(1);
    (void)::write(ready[1], "x", 1);
    std::_Exit(keep());
  }
  ::close(ready[1]);
  char byte = 0;
  EXPECT_EQ(::read(ready[0], &byte, 1), 1) << "the child did not take what it was to hold";
  ::close(ready[0]);
  return pid;
}

// Makes a child (as `uid` unless 0) that runs `take` and, when it returns
// true, keeps what it took until it is killed. Returns once it was taken.
inline pid_t HoldInChild(uid_t uid, const std::function<bool()>& take) {
  return ForkTaker(uid, take, [] {
    for (;;) ::pause();
    return 0;
  });
}

// A child that keeps what `take` took (the table lock, say) until told to
// let go; then it runs `last` while still holding and ends, with status 0
// when `last` was true. A holder dropped before it was let go ends too.
class Holder {
 public:
  Holder(uid_t uid, const std::function<bool()>& take, const std::function<bool()>& last) {
    EXPECT_EQ(::pipe(go_), 0);
    pid_ = ForkTaker(uid, take, [&] {
      ::close(go_[1]);
      char byte = 0;
      if (::read(go_[0], &byte, 1) != 1) return 1;  // dropped without a let-go
      return last() ? 0 : 1;
    });
    ::close(go_[0]);
  }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;
  ~Holder() {
    CloseGo();
    if (!ended_) WaitBounded(pid_, std::chrono::seconds(10));
  }

  void LetGo() {
    if (go_[1] >= 0) {
      EXPECT_EQ(::write(go_[1], "g", 1), 1);
    }
    CloseGo();
  }

  // Lets go, from a thread of its own, as soon as `waiter` waits in the
  // kernel's queue for a record lock, or after 10 s without; the future
  // says whether it waited.
  std::future<bool> LetGoOnceQueued(pid_t waiter) {
    return std::async(std::launch::async, [this, waiter] {
      const bool waited = WaitsForRecordLock(waiter, std::chrono::seconds(10));
      LetGo();
      return waited;
    });
  }

  // The child's exit status once it ended after the let-go, or -1 (killed)
  // when it ran past the bound.
  int Wait(std::chrono::milliseconds bound) {
    ended_ = true;
    return WaitBounded(pid_, bound);
  }

 private:
  void CloseGo() {
    if (go_[1] >= 0) ::close(go_[1]);
    go_[1] = -1;
  }

  int go_[2] = {-1, -1};
  pid_t pid_ = -1;
  bool ended_ = false;
};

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
