// The tree daemon's resident memory per login record: VmRSS of a daemon of
// its own holding 10,000 records, against the same daemon empty.
#include <benchmark/benchmark.h>

#include <csignal>
#include <string>

#include "sandbox.hpp"
#include "support/daemons.hpp"
#include "support/login_table.hpp"
#include "support/options.hpp"

namespace {

// The measurement starts a daemon on this socket, reads its resident size, stores the records
// through Put, reads the size again and stops the daemon, all before the timed loop.
constexpr const char* kSocket = "/run/wto-bench-memory.sock";

void BM_daemon_memory(benchmark::State& state) {
  const int records = bench::Smoke() ? 100 : 10000;
  pid_t pid = -1;
  try {
    pid = wto::sandbox::StartDaemon("config", kSocket);
  } catch (...) {
    return state.SkipWithError("cannot start a daemon");
  }
  const long empty = wto::sandbox::ResidentKiB(pid);
  const bool ok = bench::WriteRecords(kSocket, records, "123456");
  const long full = wto::sandbox::ResidentKiB(pid);
  wto::sandbox::Kill(pid, SIGTERM);
  if (!ok) return state.SkipWithError("cannot store the records");
  for (auto _ : state) {
  }
  state.counters["records"] = records;
  state.counters["rss_empty_kib"] = static_cast<double>(empty);
  state.counters["rss_full_kib"] = static_cast<double>(full);
  state.counters["bytes_per_record"] = static_cast<double>(full - empty) * 1024.0 / records;
}
BENCHMARK(BM_daemon_memory)->Iterations(1);

}  // namespace
