// What the intent record costs, and what reading only what an answer needs
// wins: the login operations through libwto as shipped, through the same
// sources built without the intent record, and through a build that takes
// the whole-table way every time (support/reference_builds.hpp), side by
// side in one run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "support/login_table.hpp"
#include "support/meter.hpp"
#include "support/reference_builds.hpp"
#include "wto.h"

namespace {

using bench::Build;
using bench::Library;

// The build `build` with a table of arg 0 users; nullptr (the benchmark
// skipped) when either is not to be had.
const Library* Prepare(benchmark::State& state, Build build) {
  const Library* lib = bench::Load(build);
  if (lib == nullptr) {
    state.SkipWithError("the module of that build did not load");
  } else if (!bench::FillTable(static_cast<int>(state.range(0)))) {
    state.SkipWithError("cannot fill the table");
    return nullptr;
  }
  return lib;
}

// Round trips the whole-table way takes for a table of n users: it reads
// the daemon's mark, loads the count and every record's four leaves, and
// stores the table back as one removal, the count and four leaves a record,
// then reads the mark again. The check and the purge read the idle setting
// first.
double LoadTrips(double n) { return 1 + 1 + 4 * n; }
double StoreTrips(double n) { return 2 + 4 * n + 1; }
double WholeCheckTrips(double n) { return 1 + LoadTrips(n) + StoreTrips(n); }
double WholeLoginTrips(double n) { return LoadTrips(n) + StoreTrips(n); }
double WholeQueryTrips(double n) { return LoadTrips(n); }
double WholePurgeTrips(double n) { return 1 + LoadTrips(n) + StoreTrips(n); }

// Times `call(lib, name, ip)` on the last of arg 0 users; a call that
// gives a wrong answer (false) ends the benchmark with `error`. The counter
// expected_round_trips is what the whole-table way should cost.
template <typename Call>
void Timed(benchmark::State& state, Build build, double (*trips)(double), const char* error, Call call) {
  const Library* lib = bench::Load(build);
  if (lib == nullptr) return state.SkipWithError("the module of that build did not load");
  if (bench::TimeOnLastUser(state, error, [lib, &call](const char* name, const char* ip) { return call(*lib, name, ip); }))
    state.counters["expected_round_trips"] = trips(static_cast<double>(state.range(0)));
}

void Check(benchmark::State& state, Build build) {
  Timed(state, build, WholeCheckTrips, "the user was not active",
        [](const Library& lib, const char* name, const char* ip) { return lib.chk(name, ip) == WTO_ACTIVE; });
}
void Login(benchmark::State& state, Build build) {
  Timed(state, build, WholeLoginTrips, "", [](const Library& lib, const char* name, const char* ip) {
    lib.set(name, ip);
    return true;
  });
}
void Query(benchmark::State& state, Build build) {
  Timed(state, build, WholeQueryTrips, "no record",
        [](const Library& lib, const char* name, const char* ip) { return lib.get(name, ip) >= 0; });
}
void Purge(benchmark::State& state, Build build) {
  Timed(state, build, WholePurgeTrips, "", [](const Library& lib, const char*, const char*) {
    lib.purge();  // nobody has timed out
    return true;
  });
}

// The shipped build and `other`, call by call in turn (and in turn which
// goes first), so that the load of a shared machine falls on both alike:
// the counters with_us and without_us are the mean time of one call of the
// shipped build and of the other.
template <typename Call>
void AlternateBuilds(benchmark::State& state, Build other, Call call) {
  const Library* with = Prepare(state, Build::kShipped);
  const Library* without = bench::Load(other);
  if (with == nullptr) return;
  if (without == nullptr) return state.SkipWithError("the module of that build did not load");
  const std::string name = bench::UserName(static_cast<int>(state.range(0)));
  const std::string ip = bench::UserAddress(static_cast<int>(state.range(0)));
  using Clock = std::chrono::steady_clock;
  Clock::duration spent[2] = {};
  bool with_first = true;
  for (auto _ : state) {
    for (const bool use_with : {with_first, !with_first}) {
      const auto start = Clock::now();
      call(use_with ? *with : *without, name, ip);
      spent[use_with ? 0 : 1] += Clock::now() - start;
    }
    with_first = !with_first;
  }
  const auto us = [&](Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count() / static_cast<double>(state.iterations());
  };
  state.counters["with_us"] = us(spent[0]);
  state.counters["without_us"] = us(spent[1]);
}

void CallCheck(const Library& lib, const std::string& name, const std::string& ip) {
  lib.chk(name.c_str(), ip.c_str());
}
void CallLogin(const Library& lib, const std::string& name, const std::string& ip) {
  lib.set(name.c_str(), ip.c_str());
}

void BM_intent_chkTime(benchmark::State& state) { AlternateBuilds(state, Build::kWithoutIntent, CallCheck); }
void BM_intent_setTime(benchmark::State& state) { AlternateBuilds(state, Build::kWithoutIntent, CallLogin); }
void BM_alternate_whole_chkTime(benchmark::State& state) { AlternateBuilds(state, Build::kWholeTable, CallCheck); }
BENCHMARK(BM_intent_chkTime)->Arg(1)->Arg(100)->UseRealTime();
BENCHMARK(BM_intent_setTime)->Arg(1)->Arg(100)->UseRealTime();
BENCHMARK(BM_alternate_whole_chkTime)->Arg(1)->Arg(1000)->UseRealTime();

void BM_whole_chkTime(benchmark::State& state) { Check(state, Build::kWholeTable); }
void BM_whole_setTime(benchmark::State& state) { Login(state, Build::kWholeTable); }
void BM_whole_getTime(benchmark::State& state) { Query(state, Build::kWholeTable); }
void BM_whole_delTimeoutNode(benchmark::State& state) { Purge(state, Build::kWholeTable); }
BENCHMARK(BM_whole_chkTime)->RangeMultiplier(10)->Range(1, 1000)->UseRealTime();
BENCHMARK(BM_whole_setTime)->RangeMultiplier(10)->Range(1, 1000)->UseRealTime();
BENCHMARK(BM_whole_getTime)->RangeMultiplier(10)->Range(1, 1000)->UseRealTime();
BENCHMARK(BM_whole_delTimeoutNode)->RangeMultiplier(10)->Range(1, 1000)->UseRealTime();

}  // namespace
