// The tree daemon's resident memory per login record: VmRSS of a daemon of
// its own holding 10,000 records, against the same daemon empty.
#include <benchmark/benchmark.h>

#include <csignal>
#include <string>

#include "cfgtreec.h"
#include "sandbox.hpp"
#include "support/daemons.hpp"
#include "support/login_table.hpp"
#include "support/options.hpp"

namespace {

// The measurement starts a daemon on this socket, reads its resident size, stores the records
// through Put, reads the size again and stops the daemon, all before the timed loop.
constexpr const char* kSocket = "/run/wto-bench-memory.sock";

bool Put(const std::string& path, const std::string& value) {
  return cfgtreec_set(kSocket, 0, path.c_str(), value.c_str()) == 0;
}

void BM_daemon_memory(benchmark::State& state) {
  const int records = bench::Smoke() ? 100 : 10000;
  pid_t pid = -1;
  try {
    pid = wto::sandbox::StartDaemon("config", kSocket);
  } catch (...) {
    return state.SkipWithError("cannot start a daemon");
  }
  const long empty = wto::sandbox::ResidentKiB(pid);
  bool ok = Put("/wto/count", std::to_string(records));
  // The first failed store ends the filling; `ok` carries the failure past the shutdown below.
  for (int i = 1; ok && i <= records; ++i) {
    const std::string item = "/wto/item:" + std::to_string(i) + "/";
    ok = Put(item + "name", bench::UserName(i)) && Put(item + "wto_ip", bench::UserAddress(i)) &&
         Put(item + "wto_time", "123456") && Put(item + "wto_login", "1");
  }
  const long full = wto::sandbox::ResidentKiB(pid);
  // The daemon is stopped before `ok` is looked at, so the error path does not leave it running.
  wto::sandbox::Kill(pid, SIGTERM);
  if (!ok) return state.SkipWithError("cannot store the records");
  // The loop is empty because Google Benchmark expects it to be run; the results are the counters.
  for (auto _ : state) {
  }
  state.counters["records"] = records;
  state.counters["rss_empty_kib"] = static_cast<double>(empty);
  state.counters["rss_full_kib"] = static_cast<double>(full);
  // Growth in KiB turned into bytes and spread over the records: 4,000 KiB more for 10,000 records
  // gives 409.6.
  state.counters["bytes_per_record"] = static_cast<double>(full - empty) * 1024.0 / records;
}
BENCHMARK(BM_daemon_memory)->Iterations(1);

}  // namespace
