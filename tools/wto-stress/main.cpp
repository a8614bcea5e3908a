// wto-stress [--procs N] [--users N] [--ops N] [--seed N]
//
// Starts the platform tree (idle 60 minutes, so nothing times out), lets N
// processes share the operations out over the users (setTime, delTime,
// chkTime, getTime of their own users; chkTime, purge and reset of anyone),
// then checks the table: no login lost that no operation removed, none kept
// that one removed, no name twice, items 1..count, the private daemon alive
// and never restarted. Prints operations per second; exits 1 on any broken
// invariant. Runs only in the sandbox: wto-sandbox wto-stress ...
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "progress.hpp"
#include "sandbox.hpp"
#include "stress.hpp"
#include "wto.h"

namespace {

using namespace wto::stress;

// The platform tree with an idle time of 60 minutes, so no login times out.
bool StartPlatformTree() {
  try {
    wto::sandbox::StartPlatformTree(60);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "wto-stress: %s\n", e.what());
    return false;
  }
  return true;
}

// Reads everything a worker wrote to its pipe.
std::string Drain(int fd) {
  std::string text;
  char chunk[4096];
  ssize_t n = 0;
  while ((n = ::read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<std::size_t>(n));
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  bool help = false;
  if (!ParseOptions(argc, argv, &options, &help)) return 2;
  if (help) {
    std::printf("usage: wto-sandbox wto-stress [--procs 32] [--users 200] [--ops 6400] [--seed 1]\n");
    return 0;
  }
  if (std::getenv("WTO_IN_SANDBOX") == nullptr) {
    std::fprintf(stderr, "wto-stress: it uses /var/run and /var/lock; run it as: wto-sandbox wto-stress ...\n");
    return 2;
  }
  if (!StartPlatformTree() || init_xml_daemon() != 0 || wto_delAllTime() != 0) {
    std::fprintf(stderr, "wto-stress: the trees did not come up\n");
    return 1;
  }
  const pid_t daemon = wto::sandbox::DaemonPid(kPrivateSocket);
  Progress progress;
  options.done = progress.Counter();

  int gate[2];
  if (::pipe(gate) != 0) return 1;
  std::vector<pid_t> workers;
  std::vector<int> outputs;
  for (int i = 0; i < options.procs; ++i) {
    int out[2];
    if (::pipe(out) != 0) return 1;
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(gate[1]);
      ::close(out[0]);
      char byte;
      (void)::read(gate[0], &byte, 1);  // all start together
      const std::string text = Encode(RunWorker(options, i));
      const bool sent = ::write(out[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
      std::_Exit(sent ? 0 : 1);
    }
    ::close(out[1]);
    workers.push_back(pid);
    outputs.push_back(out[0]);
  }
  ::close(gate[0]);
  const auto start = std::chrono::steady_clock::now();
  ::close(gate[1]);
  progress.Start(options.ops, std::chrono::seconds(5));

  long ops = 0;
  long violations = 0;
  long longest_ms = 0;
  int failed_workers = 0;
  std::vector<int> logged_in;
  for (std::size_t i = 0; i < workers.size(); ++i) {
    const std::string text = Drain(outputs[i]);
    ::close(outputs[i]);
    int status = 0;
    ::waitpid(workers[i], &status, 0);
    WorkerReport report;
    const int code = wto::sandbox::ExitCode(status);
    if (code != 0 || !Decode(text, &report)) {
      ++failed_workers;
      std::fprintf(stderr, "wto-stress: worker %zu ended badly (exit code %d)\n", i, code);
      continue;
    }
    ops += report.ops;
    violations += report.violations;
    longest_ms = std::max(longest_ms, report.longest_ms);
    logged_in.insert(logged_in.end(), report.logged_in.begin(), report.logged_in.end());
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  progress.Stop();

  int broken = CheckTable(options, logged_in);
  const bool alive = daemon > 0 && ::kill(daemon, 0) == 0 && wto::sandbox::DaemonPid(kPrivateSocket) == daemon;
  if (!alive) {
    ++broken;
    std::fprintf(stderr, "wto-stress: invariant broken: the private daemon died or was restarted\n");
  }
  std::printf("wto-stress: %d process%s, %d user%s, %ld operations in %.2f s: %.0f operations/s\n", options.procs,
              options.procs == 1 ? "" : "es", options.users, options.users == 1 ? "" : "s", ops, seconds, seconds > 0 ? static_cast<double>(ops) / seconds : 0.0);
  std::printf("wto-stress: the slowest operation took %ld ms\n", longest_ms);
  std::printf("wto-stress: %zu logged in at the end; %ld wrong results; %d broken invariants; %d failed workers\n",
              logged_in.size(), violations, broken, failed_workers);
  const bool ok = violations == 0 && broken == 0 && failed_workers == 0;
  std::printf("wto-stress: %s\n", ok ? "all invariants hold" : "FAILED");
  return ok ? 0 : 1;
}
