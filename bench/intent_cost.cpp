// What the intent record costs: wto_chkTime and wto_setTime at N = 1 and
// 100, through libwto as shipped and through the same sources built without
// the record (a module that exists for this comparison only, loaded
// privately), side by side in one run.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <string>

#include "support/login_table.hpp"
#include "support/meter.hpp"
#include "wto.h"

namespace {

struct Library {
  int (*chk)(const char*, const char*);
  void (*set)(const char*, const char*);
};

// arg 1: 1 with the record (libwto), 0 without (the module); nullptr when
// the module cannot be loaded.
const Library* Pick(bool with_record) {
  static const Library shipped{wto_chkTime, wto_setTime};
  if (with_record) return &shipped;
  static const Library* without = []() -> const Library* {
    void* module = ::dlopen(WTO_WITHOUT_INTENT_MODULE, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) return nullptr;
    static Library lib{reinterpret_cast<int (*)(const char*, const char*)>(::dlsym(module, "wto_chkTime")),
                       reinterpret_cast<void (*)(const char*, const char*)>(::dlsym(module, "wto_setTime"))};
    return lib.chk != nullptr && lib.set != nullptr ? &lib : nullptr;
  }();
  return without;
}

// The library of arg 1 with a table of arg 0 users; nullptr (the
// benchmark skipped) when either is not to be had.
const Library* Prepare(benchmark::State& state) {
  const Library* lib = Pick(state.range(1) != 0);
  if (lib == nullptr) {
    state.SkipWithError("the module without the intent record did not load");
  } else if (!bench::FillTable(static_cast<int>(state.range(0)))) {
    state.SkipWithError("cannot fill the table");
    return nullptr;
  }
  return lib;
}

void BM_intent_chkTime(benchmark::State& state) {
  const Library* lib = Prepare(state);
  if (lib == nullptr) return;
  const std::string name = bench::UserName(static_cast<int>(state.range(0)));
  const std::string ip = bench::UserIp(static_cast<int>(state.range(0)));
  bench::ScopedMeter meter(state);
  for (auto _ : state) {
    if (lib->chk(name.c_str(), ip.c_str()) != WTO_ACTIVE) {
      state.SkipWithError("the user was not active");
      break;
    }
  }
}
BENCHMARK(BM_intent_chkTime)->ArgNames({"n", "record"})->ArgsProduct({{1, 100}, {1, 0}})->UseRealTime();

void BM_intent_setTime(benchmark::State& state) {
  const Library* lib = Prepare(state);
  if (lib == nullptr) return;
  const std::string name = bench::UserName(static_cast<int>(state.range(0)));
  const std::string ip = bench::UserIp(static_cast<int>(state.range(0)));
  bench::ScopedMeter meter(state);
  for (auto _ : state) lib->set(name.c_str(), ip.c_str());
}
BENCHMARK(BM_intent_setTime)->ArgNames({"n", "record"})->ArgsProduct({{1, 100}, {1, 0}})->UseRealTime();

}  // namespace
