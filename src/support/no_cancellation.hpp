// The library's calls are no cancellation points: a pthread_cancel that
// reached a thread inside one would unwind through frames that catch
// everything or may not throw (the C boundary), and glibc then ends the
// whole process. Each exported call that can block holds one of these for
// its length; a cancellation requested meanwhile stays pending and acts at
// the thread's next cancellation point after the call.
#pragma once

#include <pthread.h>

namespace wto {

class NoCancellation {
 public:
  NoCancellation() noexcept { ::pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &caller_state_); }
  // The caller's state, as it was: an inner scope puts back "disabled".
  ~NoCancellation() { ::pthread_setcancelstate(caller_state_, nullptr); }
  NoCancellation(const NoCancellation&) = delete;
  NoCancellation& operator=(const NoCancellation&) = delete;

 private:
  int caller_state_ = PTHREAD_CANCEL_ENABLE;
};

}  // namespace wto
