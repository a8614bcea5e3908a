// The stored login table the login benchmarks run against: N users, all
// active, written straight into the private tree in the library's layout.
#pragma once

#include <benchmark/benchmark.h>

#include <string>

#include "support/meter.hpp"
#include "support/options.hpp"
#include "users.hpp"

namespace bench {

// Index 1..N.
using wto::sandbox::UserAddress;
using wto::sandbox::UserName;

// Writes N active records stamped `stamp` into the table of the tree daemon
// at `socket`, in the library's layout (over what is there).
bool WriteRecords(const char* socket, int n, const std::string& stamp);

// Replaces the private tree's table with N active records stamped now;
// does nothing when the table was last filled with N records.
bool FillTable(int n);
// Forgets what FillTable() wrote (after a benchmark that changes the table).
void TableChanged();

// Fills a table of state.range(0) users and times `call(name, ip)` for the
// last of them, `prime(name, ip)` called once before (untimed, uncounted:
// the loop's calls are those of a process that has called before, its copy
// of the table read); a call that gives false ends the run with `failure`;
// under --wto_inject_error the run ends so at once. False when the table
// could not be filled (the run is skipped then).
template <typename Prime, typename Call>
bool TimeOnLastUser(benchmark::State& state, const char* failure, Prime prime, Call call) {
  const int n = static_cast<int>(state.range(0));
  if (!FillTable(n)) {
    state.SkipWithError("cannot fill the table");
    return false;
  }
  const std::string name = UserName(n);
  const std::string ip = UserAddress(n);
  if (InjectError()) {
    state.SkipWithError("a wrong answer injected by --wto_inject_error");
    return false;
  }
  if (!prime(name.c_str(), ip.c_str())) {
    state.SkipWithError(failure);
    return false;
  }
  ScopedMeter meter(state);
  for (auto _ : state) {
    if (!call(name.c_str(), ip.c_str())) {
      state.SkipWithError(failure);
      break;
    }
  }
  return true;
}

// The same, primed by the call itself.
template <typename Call>
bool TimeOnLastUser(benchmark::State& state, const char* failure, Call call) {
  return TimeOnLastUser(state, failure, call, call);
}

}  // namespace bench
