// One round trip of libcfgtreec to the private tree daemon: a GET and a SET
// of a login record's stamp.
#include <benchmark/benchmark.h>

#include "cfgtreec.h"
#include "support/daemons.hpp"
#include "support/login_table.hpp"
#include "support/meter.hpp"

namespace {

constexpr const char* kPath = "/wto/item:1/wto_time";

void BM_cfgtree_get(benchmark::State& state) {
  if (!bench::FillTable(1)) return state.SkipWithError("cannot fill the table");
  char buf[64];
  bench::ScopedMeter meter(state);
  for (auto _ : state) {
    if (cfgtreec_get_wb(bench::kPrivateSocket, 0, kPath, buf, sizeof buf) != 0) {
      state.SkipWithError("get failed");
      break;
    }
  }
}
BENCHMARK(BM_cfgtree_get)->UseRealTime();

void BM_cfgtree_set(benchmark::State& state) {
  if (!bench::FillTable(1)) return state.SkipWithError("cannot fill the table");
  bench::ScopedMeter meter(state);
  for (auto _ : state) {
    if (cfgtreec_set(bench::kPrivateSocket, 0, kPath, "1234567890") != 0) {
      state.SkipWithError("set failed");
      break;
    }
  }
  bench::TableChanged();
}
BENCHMARK(BM_cfgtree_set)->UseRealTime();

}  // namespace
