/*
 * Starts wto-sandbox as a child process with its input and output joined to the test by two pipes,
 * and sees to its end. The constructor forks and execs; ReadLine then cuts the output into lines,
 * keeping bytes read past a newline for the next call. Wait reaps the child and forgets its pid,
 * so the destructor kills and reaps only a child that is still held.
 */
#include "nested_sandbox.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "sandbox.hpp"

namespace wto::test::sandbox {

NestedSandbox::NestedSandbox(const std::vector<std::string>& command) {
  int to_child[2];
  int from_child[2];
  // Close-on-exec matters for CloseInput: if the new program kept a copy of its input's write end,
  // it would never see end of file. The copies dup2 makes on 0 and 1 stay open.
  if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  std::vector<char*> argv;
  std::string program = "wto-sandbox";
  argv.push_back(program.data());
  std::vector<std::string> args = command;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::setpgid(0, 0);
    ::dup2(to_child[0], 0);
    ::dup2(from_child[1], 1);
    ::unsetenv("WTO_IN_SANDBOX");  // a sandbox of its own, not this one
    ::execvp(argv[0], argv.data());
    std::_Exit(127);
  }
  ::setpgid(pid_, pid_);
  ::close(to_child[0]);
  ::close(from_child[1]);
  in_ = to_child[1];
  out_ = from_child[0];
}

NestedSandbox::~NestedSandbox() {
  if (in_ >= 0) ::close(in_);
  if (out_ >= 0) ::close(out_);
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::string NestedSandbox::ReadLine(std::chrono::milliseconds bound) {
  // One deadline covers the whole call, so output that trickles in without a newline cannot extend
  // the wait.
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    const auto newline = buffered_.find('\n');
    if (newline != std::string::npos) {
      std::string line = buffered_.substr(0, newline);
      buffered_.erase(0, newline + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return "";
    pollfd ready{out_, POLLIN, 0};
    const int n = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return "";
    char chunk[512];
    const ssize_t got = ::read(out_, chunk, sizeof chunk);
    if (got <= 0) return "";
    buffered_.append(chunk, static_cast<size_t>(got));
  }
}

void NestedSandbox::CloseInput() {
  if (in_ >= 0) ::close(in_);
  in_ = -1;
}

int NestedSandbox::Wait(std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (pid_ > 0) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // A reaped pid may be reused by the system, so the destructor must not signal it. A later
      // Wait returns -1 at once.
      pid_ = -1;
      return wto::sandbox::ExitCode(status);
    }
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return -1;
}

}  // namespace wto::test::sandbox
