/*
 * Counts operations of several processes in one shared mapping and reports the pace from a thread
 * of the owning process. The object must exist before the workers are forked, since they inherit
 * the mapping.
 */
#include "progress.hpp"

#include <sys/mman.h>

#include <cstdio>
#include <new>

namespace wto::stress {

Progress::Progress() {
  void* shared = ::mmap(nullptr, sizeof(std::atomic<long>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  // Without the mapping done_ stays null: Counter() hands out null and Start does nothing.
  if (shared != MAP_FAILED) done_ = new (shared) std::atomic<long>(0);
}

Progress::~Progress() {
  // The thread reads done_, so it must be joined before the memory goes.
  Stop();
  if (done_ != nullptr) ::munmap(done_, sizeof(std::atomic<long>));
}

void Progress::Start(long total, std::chrono::seconds every) {
  if (done_ == nullptr) return;
  printer_ = std::thread([this, total, every] {
    const auto start = std::chrono::steady_clock::now();
    std::unique_lock lock(mutex_);
    // False means the interval passed without a stop, so a line is printed; a stop ends the wait
    // early.
    while (!wake_.wait_for(lock, every, [this] { return stop_; })) {
      const long done = done_->load(std::memory_order_relaxed);
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
      // 1600 of 6400 after 5 s is 320 a second, so 4800 / 320 = 15 s are left.
      const double left = rate > 0 ? static_cast<double>(total - done) / rate : 0;
      std::printf("wto-stress: %ld of %ld operations, %.0f operations/s, about %.0f s left\n", done, total, rate,
                  left);
      std::fflush(stdout);
    }
  });
}

void Progress::Stop() {
  {
    // Setting the flag under the mutex keeps the wake-up from slipping in between the thread's
    // test and its wait.
    const std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (printer_.joinable()) printer_.join();
}

}  // namespace wto::stress
