/*
 * Gives benchmarks one table of four function pointers per build, taken from the linked library or
 * from a module opened at run time.
 */
#include "support/reference_builds.hpp"

#include <dlfcn.h>

#include "wto.h"

namespace bench {
namespace {

template <typename F>
bool Bind(void* module, const char* name, F* f) {
  *f = reinterpret_cast<F>(::dlsym(module, name));
  return *f != nullptr;
}

// Fills *lib from the module; nullptr when it cannot be loaded.
const Library* FromModule(const char* file, Library* lib) {
  // RTLD_LOCAL keeps the module's names out of later symbol lookups, since each build has
  // functions of the same names.
  void* module = ::dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) return nullptr;
  if (!Bind(module, "wto_chkTime", &lib->chk) || !Bind(module, "wto_setTime", &lib->set) ||
      !Bind(module, "wto_getTime", &lib->get) || !Bind(module, "wto_delTimeoutNode", &lib->purge)) {
    return nullptr;
  }
  return lib;
}

}  // namespace

const Library* Load(Build build) {
  static const Library shipped{wto_chkTime, wto_setTime, wto_getTime, wto_delTimeoutNode};
  static Library modules[2];
  // Both modules are opened once, at the first Load() for whichever build; a failure is kept as
  // nullptr and not tried again.
  static const Library* without_intent = FromModule(WTO_WITHOUT_INTENT_MODULE, &modules[0]);
  static const Library* whole_table = FromModule(WTO_WHOLE_TABLE_MODULE, &modules[1]);
  switch (build) {
    case Build::kShipped: return &shipped;
    case Build::kWithoutIntent: return without_intent;
    case Build::kWholeTable: return whole_table;
  }
  return nullptr;
}

}  // namespace bench
