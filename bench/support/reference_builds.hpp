// libwto's own sources built other ways, for benchmarks that compare: the
// shipped library, a build without the intent record, and a build that
// takes the whole-table way for every operation (load every record, store
// them all). The two are modules loaded privately; never installed.
#pragma once

namespace bench {

struct Library {
  int (*chk)(const char*, const char*);
  void (*set)(const char*, const char*);
  int (*get)(const char*, const char*);
  void (*purge)();
};

enum class Build { kShipped, kWithoutIntent, kWholeTable };

// nullptr when the module cannot be loaded.
const Library* Load(Build build);

}  // namespace bench
