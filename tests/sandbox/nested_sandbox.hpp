// A second wto-sandbox started from inside a test's own sandbox, so a test
// can look from outside at what a sandbox leaves behind. Its standard input
// and output are pipes to the test.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <sys/types.h>

namespace wto::test::sandbox {

class NestedSandbox {
 public:
  // Runs `wto-sandbox COMMAND...` as a new process group (so a signal can
  // be aimed at it and its whole group); throws when it cannot start.
  explicit NestedSandbox(const std::vector<std::string>& command);
  NestedSandbox(const NestedSandbox&) = delete;
  NestedSandbox& operator=(const NestedSandbox&) = delete;
  ~NestedSandbox();  // kills what is still running

  // The next line of its output without the newline; "" at EOF or when no
  // line comes within `bound`.
  std::string ReadLine(std::chrono::milliseconds bound = std::chrono::seconds(30));
  void CloseInput();
  // Waits for the wto-sandbox process and returns its exit code (as a
  // shell gives it), or -1 when it has not ended within `bound`.
  int Wait(std::chrono::milliseconds bound = std::chrono::seconds(30));

  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffered_;
};

}  // namespace wto::test::sandbox
