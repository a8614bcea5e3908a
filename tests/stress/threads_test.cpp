// Threads and processes at once: 16 threads of this process and 4 forked
// processes (forked while the threads are inside the library) run the
// stress tool's workload on one table of 50 users; then its invariants are
// checked: every result right, no login lost or kept past its logout.
#include <sys/wait.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "stress.hpp"
#include "tree_fixture.hpp"

namespace wto::test {
namespace {

using stress::WorkerReport;

constexpr int kThreads = 16;
constexpr int kProcesses = 4;

using ThreadsTest = TreeTest;

TEST_F(ThreadsTest, ThreadsAndForkedProcessesKeepTheTableRight) {
  stress::Options options;
  options.procs = kThreads + kProcesses;  // workers; user u belongs to worker u % procs
  options.users = 50;
  options.ops = 800;
  options.seed = 11;
  const pid_t daemon = sandbox::DaemonPid(kPrivateSocket);
  ASSERT_EQ(wto_delAllTime(), 0);

  std::vector<WorkerReport> reports(options.procs);
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  const auto start_threads = [&] {
    for (int i = 0; i < kThreads; ++i) threads.emplace_back([&, i] { reports[i] = stress::RunWorker(options, i); });
  };
#if !defined(__SANITIZE_ADDRESS__)
  start_threads();
#endif
  // Forked while the threads run: each child must find the library usable.
  // (AddressSanitizer's allocator has no fork handlers of its own: a child
  // forked while another thread allocates can hang in it, so under it the
  // processes are forked first.)
  std::vector<std::pair<pid_t, int>> children;
  for (int i = kThreads; i < options.procs; ++i) {
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(out[0]);
      const std::string text = stress::Encode(stress::RunWorker(options, i));
      std::_Exit(::write(out[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 1);
    }
    ::close(out[1]);
    children.emplace_back(pid, out[0]);
  }
#if defined(__SANITIZE_ADDRESS__)
  start_threads();
#endif
  for (auto& thread : threads) thread.join();
  for (std::size_t k = 0; k < children.size(); ++k) {
    const auto [pid, fd] = children[k];
    std::string text;
    char chunk[4096];
    ssize_t n = 0;
    while ((n = ::read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<std::size_t>(n));
    ::close(fd);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_EQ(sandbox::ExitCode(status), 0) << "forked worker " << k << " status " << status;
    ASSERT_TRUE(stress::Decode(text, &reports[kThreads + k])) << text;
  }

  std::vector<int> logged_in;
  long ops = 0;
  for (int i = 0; i < options.procs; ++i) {
    EXPECT_EQ(reports[i].violations, 0) << "worker " << i << " got results no correct table gives";
    ops += reports[i].ops;
    logged_in.insert(logged_in.end(), reports[i].logged_in.begin(), reports[i].logged_in.end());
  }
  EXPECT_EQ(ops, options.ops);
  EXPECT_EQ(stress::CheckTable(options, logged_in), 0) << "broken invariants (listed above)";
  EXPECT_EQ(sandbox::DaemonPid(kPrivateSocket), daemon) << "the private daemon was restarted";
  EXPECT_EQ(p_wto_list->count, 0) << "the table was left filled";
}

}  // namespace
}  // namespace wto::test
