// wto_bench: the benchmarks of libwto, its tree daemon and their peers.
// Enters the test sandbox first (private /run, PID namespace), starts the
// platform tree and the private tree, then runs Google Benchmark.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <thread>

#include "sandbox.hpp"
#include "support/daemons.hpp"
#include "support/options.hpp"

namespace bench {
namespace {
bool smoke = false;
}
bool Smoke() { return smoke; }
void SetSmoke(bool on) { smoke = on; }
}  // namespace bench

int main(int argc, char** argv) {
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--wto_smoke") == 0) {
      bench::SetSmoke(true);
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
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
