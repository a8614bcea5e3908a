// Answers requests against the served tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <vector>

#include "cfgtree/status.hpp"
#include "cfgtree/wire.hpp"
#include "core/tree.hpp"
#include "daemon/reload_worker.hpp"

namespace cfgtree {

class Service {
 public:
  explicit Service(std::string root_name);

  // Appends the reply frame for `request` to `out` and returns true, or
  // returns false when the reply comes later from FinishReloads, for
  // `client`.
  bool Handle(const wire::Request& request, std::string& out, std::uint64_t client);

  // Readable when reloads have finished.
  int ReloadEvents() const { return worker_.EventFd(); }

  struct Finished {
    std::uint64_t client = 0;
    std::string reply;  // the whole reply frame
  };
  // Puts every finished reload in place, in the order they were asked for;
  // returns the replies still owed to their clients.
  std::vector<Finished> FinishReloads();

  void SetConnectionCount(std::size_t n) { connections_ = n; }
  const Tree& tree() const { return *tree_; }

 private:
  // On failure the message says why, for the client.
  Status Dump(std::string_view file) const;
  int Del(std::string_view path);
  void Stats(std::string& out) const;
  // Takes the result's tree in place of the served one; on failure the
  // message says why, for the client.
  Status Apply(ReloadWorker::Result& result);

  std::string root_name_;
  std::unique_ptr<Tree> tree_;
  ReloadWorker worker_;
  std::uint64_t requests_ = 0;
  std::size_t connections_ = 0;
};

}  // namespace cfgtree
