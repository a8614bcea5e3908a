// The login operations of libwto against a table of N users, with the round
// trips each one costs, counted by the daemons, and the count each should
// cost (the counter expected_round_trips, which the report compares with).
//
// A process answers a check, a query and a known user's login from its copy
// of the table while the copy is in date (warm): a few requests whatever N.
// The cold figures make each call find its copy out of date first (a write
// through the exported wrappers, one request more, its time left out), so
// the call reads the names as a first call does.
#include <benchmark/benchmark.h>

#include "support/login_table.hpp"
#include "support/meter.hpp"
#include "support/options.hpp"
#include "wto.h"

namespace {

// Round trips each operation takes for a table of n users, cold: the
// daemon's mark (src/tree/daemon_identity.hpp), the count and the names,
// then only what the answer needs; a change reads the mark again after its
// requests.
double ScanTrips(double n) { return 1 + 1 + n; }
constexpr double kMark = 1;
constexpr double kCheck = 1;
double CheckTrips(double n) { return 1 + ScanTrips(n) + 3 + 1 + kCheck; }  // idle; flag, stamp, address; the refresh
// address, stamp, flag; before them the undo reads the two leaves a refused
// change would have to put back (the last write needs none)
double KnownLoginTrips(double n) { return ScanTrips(n) + 3 + 2 + kCheck; }
double QueryTrips(double n) { return ScanTrips(n) + 1; }
double PurgeTrips(double n) { return 1 + ScanTrips(n) + n; }      // idle; the stamps; nobody removed
// The write that puts every copy out of date before a cold call.
double Cold(double trips) { return 1 + trips; }

// Warm, at any n: the mark, the record's name read to confirm the copy,
// then what changes and the mark again. A re-check within the second of the
// last writes nothing.
double WarmCheckTrips(double) { return 1 + kMark + 1 + 1 + kCheck; }  // idle; the name; the refresh
double WarmRecheckTrips(double) { return 1 + kMark + 1; }             // idle; the name
double WarmQueryTrips(double) { return kMark + 1; }                   // the name
double WarmLoginTrips(double) { return kMark + 1 + 3 + kCheck; }      // the name; address, stamp, flag

void Expect(benchmark::State& state, double trips) { state.counters["expected_round_trips"] = trips; }

// The timed loop for the last of state.range(0) users, then the round trips
// it should take.
template <typename Call>
void OnLastUser(benchmark::State& state, double (*trips)(double), const char* failure, Call call) {
  if (bench::TimeOnLastUser(state, failure, call)) Expect(state, trips(static_cast<double>(state.range(0))));
}
// The same for a loop whose calls do more than `prime` (which primes it).
template <typename Prime, typename Call>
void OnLastUser(benchmark::State& state, double (*trips)(double), const char* failure, Prime prime, Call call) {
  if (bench::TimeOnLastUser(state, failure, prime, call)) Expect(state, trips(static_cast<double>(state.range(0))));
}

// Puts every process's copy of the table out of date, untimed.
void Outdate(benchmark::State& state) {
  state.PauseTiming();
  wto_xml_del("/bench-outdate");
  state.ResumeTiming();
}

// Waits, untimed, for the next second of the stamps' clock: the check after
// it writes its stamp again.
void NextSecond(benchmark::State& state) {
  if (bench::Smoke()) return;
  state.PauseTiming();
  const int32_t second = wto_get_uptime();
  while (wto_get_uptime() == second) {
  }
  state.ResumeTiming();
}

bool Active(const char* name, const char* ip) { return wto_chkTime(name, ip) == WTO_ACTIVE; }
bool Known(const char* name, const char* ip) { return wto_getTime(name, ip) >= 0; }
bool Login(const char* name, const char* ip) {
  wto_setTime(name, ip);
  return true;
}

// Each call finds its copy out of date: `call` after Outdate().
template <bool (*Call)(const char*, const char*)>
void OnLastUserCold(benchmark::State& state, double (*trips)(double), const char* failure) {
  if (bench::TimeOnLastUser(state, failure, Call, [&state](const char* name, const char* ip) {
        Outdate(state);
        return Call(name, ip);
      }))
    Expect(state, Cold(trips(static_cast<double>(state.range(0)))));
}

// Warm: the loop calls again and again within the same few seconds; nearly
// every check is a re-check within the second of the one before.
void BM_wto_chkTime(benchmark::State& state) {
  OnLastUser(state, WarmRecheckTrips, "the user was not active", Active);
  state.counters["expected_sets"] = 0;
  // The first check of each second writes its stamp: one more request.
  state.counters["trips_tolerance"] = 0.01;
}
BENCHMARK(BM_wto_chkTime)->RangeMultiplier(10)->Range(1, 1000)->UseRealTime();

// Warm, each check in a second of its own: it writes its stamp.
void BM_wto_chkTime_warm_write(benchmark::State& state) {
  OnLastUser(state, WarmCheckTrips, "the user was not active", Active, [&state](const char* name, const char* ip) {
    NextSecond(state);
    return Active(name, ip);
  });
  state.counters["expected_sets"] = 1;
}
BENCHMARK(BM_wto_chkTime_warm_write)->RangeMultiplier(10)->Range(1, 1000)->Iterations(3)->UseRealTime();

void BM_wto_chkTime_cold(benchmark::State& state) {
  OnLastUserCold<Active>(state, CheckTrips, "the user was not active");
  state.counters["expected_sets"] = 1 + 1;
}
BENCHMARK(BM_wto_chkTime_cold)->RangeMultiplier(10)->Range(1, 1000)->UseRealTime();

void BM_wto_setTime(benchmark::State& state) { OnLastUser(state, WarmLoginTrips, "", Login); }
BENCHMARK(BM_wto_setTime)->RangeMultiplier(10)->Range(1, 1000)->UseRealTime();

void BM_wto_setTime_cold(benchmark::State& state) { OnLastUserCold<Login>(state, KnownLoginTrips, ""); }
BENCHMARK(BM_wto_setTime_cold)->RangeMultiplier(10)->Range(1, 1000)->UseRealTime();

void BM_wto_getTime(benchmark::State& state) { OnLastUser(state, WarmQueryTrips, "no record", Known); }
BENCHMARK(BM_wto_getTime)->RangeMultiplier(10)->Range(1, 1000)->UseRealTime();

void BM_wto_getTime_cold(benchmark::State& state) { OnLastUserCold<Known>(state, QueryTrips, "no record"); }
BENCHMARK(BM_wto_getTime_cold)->RangeMultiplier(10)->Range(1, 1000)->UseRealTime();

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
