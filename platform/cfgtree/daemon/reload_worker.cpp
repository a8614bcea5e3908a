/*
 * Moves work through two queues under one mutex: Push fills tasks_ and starts a thread when none
 * is running, Loop drains it, and Post puts each loaded result in done_ and signals the eventfd
 * that TakeResults clears. The public methods belong on one calling thread, because they use
 * event_ and thread_ without the lock. Without an eventfd, loading and freeing happen inside the
 * call.
 */
#include "daemon/reload_worker.hpp"

#include <malloc.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/file_io.hpp"
#include "core/xml_codec.hpp"

namespace cfgtree {

ReloadWorker::ReloadWorker(std::string root_name)
    : root_name_(std::move(root_name)) {}

ReloadWorker::~ReloadWorker() {
  {
    // A load in progress is finished before the join returns; tasks still queued are not run.
    const std::lock_guard lock(mutex_);
    stop_ = true;
  }
  if (thread_.joinable()) thread_.join();
}

void ReloadWorker::Submit(std::uint64_t ticket, std::string file) {
  // Made on first use: a daemon that never reloads spends no descriptor.
  if (!event_) event_.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  // done_ needs no lock here: Push is reached only with an eventfd, so no thread has been started.
  if (!event_) {
    done_.push_back(Load(ticket, std::move(file)));
    return;
  }
  Push({ticket, std::move(file), nullptr});
}

void ReloadWorker::Discard(std::unique_ptr<Tree> tree) {
  if (!event_) {
    tree.reset();
    ::malloc_trim(0);
    return;
  }
  Push({0, {}, std::move(tree)});
}

void ReloadWorker::Push(Task task) {
  std::unique_lock lock(mutex_);
  tasks_.push_back(std::move(task));
  if (running_) return;  // it takes the task before it leaves
  // The last thread has left its loop (or there was none): start another.
  lock.unlock();
  // A thread that has ended stays joinable until joined, and assigning to a joinable std::thread
  // calls std::terminate.
  if (thread_.joinable()) thread_.join();
  lock.lock();
  running_ = true;
  lock.unlock();
  try {
    thread_ = std::thread([this] { Loop(); });
  } catch (const std::system_error&) {
    // No thread to be had: do the work here.
    lock.lock();
    running_ = false;
    lock.unlock();
    Loop();
  }
}

std::vector<ReloadWorker::Result> ReloadWorker::TakeResults() {
  std::uint64_t count = 0;
  // The counter is cleared before the queue is taken. The other way round, a result posted in
  // between would lose its wake-up; this way the worst case is a later call that finds nothing.
  if (event_) (void)!::read(event_.Get(), &count, sizeof count);
  std::vector<Result> results;
  const std::lock_guard lock(mutex_);
  results.swap(done_);
  return results;
}

void ReloadWorker::Loop() {
  for (;;) {
    Task task;
    {
      const std::lock_guard lock(mutex_);
      // The empty test and the clearing of running_ share one lock, so Push either sees a thread
      // that will take its task or starts another.
      if (stop_ || tasks_.empty()) {
        running_ = false;
        return;
      }
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    if (task.garbage) {
      task.garbage.reset();
      ::malloc_trim(0);
      continue;
    }
    Post(Load(task.ticket, std::move(task.file)));
  }
}

ReloadWorker::Result ReloadWorker::Load(std::uint64_t ticket, std::string file) const {
  Result result;
  result.ticket = ticket;
  std::string content;
  if (const int rc = ReadWholeFile(file, kMaxXmlFile, &content); rc != 0) {
    result.status = Status(rc, {});
  } else {
    result.status = ParseXml(content, root_name_, &result.tree);
  }
  content.clear();
  content.shrink_to_fit();
  if (result.status.ok()) {
    result.tree->Recount();
    if (result.tree->Size() > kMaxTreeSize) result.status = Status(-EFBIG, "the tree would be past the size limit");
  }
  if (!result.status.ok()) result.tree.reset();
  ::malloc_trim(0);  // the parse may have taken much more than the tree keeps
  result.file = std::move(file);
  return result;
}

void ReloadWorker::Post(Result result) {
  {
    const std::lock_guard lock(mutex_);
    done_.push_back(std::move(result));
  }
  const std::uint64_t one = 1;
  (void)!::write(event_.Get(), &one, sizeof one);
}

}  // namespace cfgtree
