// Settings of this run of the benchmarks.
#pragma once

namespace bench {

// --wto_smoke: the test suite's quick run; the memory figure uses fewer
// records so each benchmark stays short.
bool Smoke();
void SetSmoke(bool on);

// --wto_inject_error: the test suite's proof that an error fails the run;
// every login benchmark reports the error a wrong answer would give.
bool InjectError();
void SetInjectError(bool on);

}  // namespace bench
