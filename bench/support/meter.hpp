// Counters every benchmark that talks to the tree daemons reports: round
// trips and daemon CPU time per operation, measured around the timed loop.
#pragma once

#include <benchmark/benchmark.h>

#include "support/daemons.hpp"

namespace bench {

class ScopedMeter {
 public:
  explicit ScopedMeter(benchmark::State& state) : state_(state) { meter_.Start(); }
  ~ScopedMeter() {
    meter_.Stop();
    using benchmark::Counter;
    state_.counters["round_trips"] = Counter(static_cast<double>(meter_.Requests()), Counter::kAvgIterations);
    state_.counters["daemon_cpu_us"] = Counter(static_cast<double>(meter_.CpuNs()) / 1e3, Counter::kAvgIterations);
  }
  ScopedMeter(const ScopedMeter&) = delete;
  ScopedMeter& operator=(const ScopedMeter&) = delete;

 private:
  benchmark::State& state_;
  DaemonMeter meter_;
};

}  // namespace bench
