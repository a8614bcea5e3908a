// wto_bench: the benchmarks of libwto, its tree daemon and their peers.
// Enters the test sandbox first (private /run, PID namespace), starts the
// platform tree and the private tree, then runs Google Benchmark. Exits 3
// when a benchmark reported an error (it measured nothing), after naming it,
// and 2 when no benchmark ran.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <thread>

#include "sandbox.hpp"
#include "support/daemons.hpp"
#include "support/error_recorder.hpp"
#include "support/options.hpp"

namespace bench {
namespace {
bool smoke = false;
bool inject_error = false;
}  // namespace
bool Smoke() { return smoke; }
void SetSmoke(bool on) { smoke = on; }
bool InjectError() { return inject_error; }
void SetInjectError(bool on) { inject_error = on; }
}  // namespace bench

namespace {
constexpr int kBenchmarkError = 3;
}

int main(int argc, char** argv) {
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--wto_smoke") == 0) {
      bench::SetSmoke(true);
    } else if (std::strcmp(argv[i], "--wto_inject_error") == 0) {
      bench::SetInjectError(true);
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  wto::sandbox::Enter();
  if (!bench::StartTreeDaemons()) {
    std::fprintf(stderr, "wto_bench: the tree daemons did not start\n");
    return 1;
  }
  benchmark::AddCustomContext("cpus", std::to_string(std::thread::hardware_concurrency()));
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  bench::ErrorRecorder reporter(benchmark::CreateDefaultDisplayReporter());
  const size_t ran = benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  if (ran == 0) return 2;  // the filter matched nothing (Google Benchmark said so)
  if (reporter.Errors().empty()) return 0;
  std::fprintf(stderr, "wto_bench: %zu benchmark(s) reported an error and measured nothing:\n",
               reporter.Errors().size());
  for (const std::string& error : reporter.Errors()) std::fprintf(stderr, "  %s\n", error.c_str());
  return kBenchmarkError;
}
