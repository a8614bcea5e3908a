// Points of the lock's way where a test build can stop a caller, so that a
// test sets up an interleaving of several callers exactly. The shipped
// library is built without them (they compile to nothing).
#pragma once

namespace wto::login {

enum class LockPoint : char {
  kJudged = 'j',       // an entry of no sharer was judged, not yet removed
  kEntryBusy = 'w',    // about to wait for the entry lock
  kHeld = 'h',         // the table lock is held and verified
};

#ifdef WTO_LOCK_HOOKS
// Announces the point (and, at kJudged and kHeld, waits for the go-ahead)
// as the environment's WTO_LOCK_HOOK asks; see test_hooks.cpp.
void AtLockPoint(LockPoint point) noexcept;
#else
inline void AtLockPoint(LockPoint) noexcept {}
#endif

}  // namespace wto::login
