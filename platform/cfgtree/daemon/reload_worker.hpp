// Reads and parses reload files on a thread of its own, so that a large
// file never stalls the event loop; finished results wait in a queue and
// the worker's eventfd becomes readable. Old trees are handed to the worker
// too, to be freed off the loop, after which memory goes back to the system.
// The thread runs only while there is work: an idle daemon has one thread,
// and a kill takes it down at once.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cfgtree/status.hpp"
#include "cfgtree/unique_fd.hpp"
#include "core/tree.hpp"

namespace cfgtree {

class ReloadWorker {
 public:
  struct Result {
    std::uint64_t ticket = 0;
    std::string file;
    // A failure without a message: the file could not be read (the service
    // words the reason); with one: why the document was refused.
    Status status;
    std::unique_ptr<Tree> tree;  // when status is ok
  };

  explicit ReloadWorker(std::string root_name);
  ~ReloadWorker();
  ReloadWorker(const ReloadWorker&) = delete;
  ReloadWorker& operator=(const ReloadWorker&) = delete;

  // Readable while finished results wait; invalid before the first Submit
  // and when it could not be made (then Submit does the work at once, on
  // the caller's thread).
  int EventFd() const { return event_.Get(); }

  void Submit(std::uint64_t ticket, std::string file);
  // The finished results, oldest first.
  std::vector<Result> TakeResults();
  // Frees `tree` on the worker thread.
  void Discard(std::unique_ptr<Tree> tree);

 private:
  struct Task {
    std::uint64_t ticket = 0;
    std::string file;
    std::unique_ptr<Tree> garbage;  // a discard when set
  };

  void Loop();
  void Push(Task task);
  Result Load(std::uint64_t ticket, std::string file) const;
  void Post(Result result);

  const std::string root_name_;
  UniqueFd event_;
  std::mutex mutex_;
  std::deque<Task> tasks_;
  std::vector<Result> done_;
  bool stop_ = false;
  bool running_ = false;  // the thread takes tasks; once false it is ending
  std::thread thread_;
};

}  // namespace cfgtree
