// Answers requests against the served tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "cfgtree/wire.hpp"
#include "core/tree.hpp"

namespace cfgtree {

class Service {
 public:
  explicit Service(std::string root_name);

  // Appends the reply frame for `request` to `out`.
  void Handle(const wire::Request& request, std::string& out);

  void SetConnectionCount(std::size_t n) { connections_ = n; }
  const Tree& tree() const { return *tree_; }

 private:
  // On failure *error says why, for the client.
  int Dump(std::string_view file, std::string* error) const;
  int Reload(std::string_view file, std::string* error);
  void Stats(std::string& out) const;

  std::string root_name_;
  std::unique_ptr<Tree> tree_;
  std::uint64_t requests_ = 0;
  std::size_t connections_ = 0;
};

}  // namespace cfgtree
