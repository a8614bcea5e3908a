// The library's reference builds, and the one place that says what each
// builds. The benchmarks that compare load them as private modules
// (bench/CMakeLists.txt, bench/support/reference_builds.hpp); they are
// never installed, and the shipped library defines neither switch. A reader
// of the shipped code can pass them by: the record's switch stands in
// transaction.cpp and opening.cpp only, the way's in NamesOnOpening
// (opening.cpp) only.
//
//  - WTO_WITHOUT_INTENT: no intent record. A change is sent as its
//    requests alone, so a change cut short stays half made: what the record
//    costs each change (bench/intent_cost.cpp). Nothing else can measure
//    it: the record is written by every change of the shipped library.
//  - WTO_WHOLE_TABLE_ONLY: every operation takes the whole-table way
//    (operation.hpp) without the first read of the names: what the
//    regular way saves. The shipped library takes that way only for a tree
//    it did not write, and its first store puts the tree right, so a
//    benchmark could reach it only by damaging the tree again before each
//    call, which it would then measure too.
#pragma once

namespace wto::login {

#ifdef WTO_WITHOUT_INTENT
inline constexpr bool kIntentRecord = false;
#else
inline constexpr bool kIntentRecord = true;
#endif

#ifdef WTO_WHOLE_TABLE_ONLY
inline constexpr bool kWholeTableOnly = true;
#else
inline constexpr bool kWholeTableOnly = false;
#endif

}  // namespace wto::login
