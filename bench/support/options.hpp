// Settings of this run of the benchmarks.
#pragma once

namespace bench {

// --wto_smoke: the test suite's quick run; the memory figure uses fewer
// records so each benchmark stays short.
bool Smoke();
void SetSmoke(bool on);

}  // namespace bench
