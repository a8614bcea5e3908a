// A progress line every few seconds while the workers run, so a long run
// is never silent.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace wto::stress {

class Progress {
 public:
  // The counter lives in shared memory, so forked workers add to it.
  Progress();
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  std::atomic<long>* Counter() const { return done_; }

  // Prints "wto-stress: D of TOTAL operations, R operations/s, about S s
  // left" every `every` until Stop(). Call after the workers are forked.
  void Start(long total, std::chrono::seconds every);
  void Stop();

 private:
  std::atomic<long>* done_ = nullptr;
  std::thread printer_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
};

}  // namespace wto::stress
