// The login operations of libwto against a table of N users, with the round
// trips each one costs, counted by the daemons, and the count each should
// cost (the counter expected_round_trips, which the report compares with).
#include <benchmark/benchmark.h>

#include "support/login_table.hpp"
#include "support/meter.hpp"
#include "wto.h"

namespace {

// Round trips each operation takes for a table of n users: the daemon's
// mark (src/tree/daemon_identity.hpp), the count and the names, then only
// what the answer needs; a change reads the mark again after its requests.
double ScanTrips(double n) { return 1 + 1 + n; }
constexpr double kCheck = 1;
double CheckTrips(double n) { return 1 + ScanTrips(n) + 3 + 1 + kCheck; }  // idle; flag, stamp, address; the refresh
// address, stamp, flag; before them the undo reads the two leaves a refused
// change would have to put back (the last write needs none)
double KnownLoginTrips(double n) { return ScanTrips(n) + 3 + 2 + kCheck; }
double QueryTrips(double n) { return ScanTrips(n) + 1; }
double PurgeTrips(double n) { return 1 + ScanTrips(n) + n; }      // idle; the stamps; nobody removed

void Expect(benchmark::State& state, double trips) { state.counters["expected_round_trips"] = trips; }

// The timed loop for the last of state.range(0) users, then the round trips
// it should take.
template <typename Call>
void OnLastUser(benchmark::State& state, double (*trips)(double), const char* failure, Call call) {
  if (bench::TimeOnLastUser(state, failure, call)) Expect(state, trips(static_cast<double>(state.range(0))));
}

void BM_wto_chkTime(benchmark::State& state) {
  OnLastUser(state, CheckTrips, "the user was not active",
             [](const char* name, const char* ip) { return wto_chkTime(name, ip) == WTO_ACTIVE; });
  // One of them, the refresh, is a set; the others are gets.
  state.counters["expected_sets"] = 1;
}
BENCHMARK(BM_wto_chkTime)->RangeMultiplier(10)->Range(1, 1000)->UseRealTime();

void BM_wto_setTime(benchmark::State& state) {
  OnLastUser(state, KnownLoginTrips, "", [](const char* name, const char* ip) {
    wto_setTime(name, ip);
    return true;
  });
}
BENCHMARK(BM_wto_setTime)->RangeMultiplier(10)->Range(1, 1000)->UseRealTime();

void BM_wto_getTime(benchmark::State& state) {
  OnLastUser(state, QueryTrips, "no record",
             [](const char* name, const char* ip) { return wto_getTime(name, ip) >= 0; });
}
BENCHMARK(BM_wto_getTime)->RangeMultiplier(10)->Range(1, 1000)->UseRealTime();

void BM_wto_delTimeoutNode(benchmark::State& state) {
  // Nobody has timed out: nothing is written.
  OnLastUser(state, PurgeTrips, "", [](const char*, const char*) {
    wto_delTimeoutNode();
    return true;
  });
}
BENCHMARK(BM_wto_delTimeoutNode)->RangeMultiplier(10)->Range(1, 1000)->UseRealTime();

// The check every login operation starts with, on the usual path (the
// daemon serves): no round trip.
void BM_init_xml_daemon(benchmark::State& state) {
  {
    bench::ScopedMeter meter(state);
    for (auto _ : state) {
      if (init_xml_daemon() != 0) {
        state.SkipWithError("the private daemon is not serving");
        break;
      }
    }
  }
  Expect(state, 0);
}
BENCHMARK(BM_init_xml_daemon)->UseRealTime();

}  // namespace
