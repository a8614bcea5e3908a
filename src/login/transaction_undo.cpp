#include "login/transaction_undo.hpp"

#include <cerrno>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "login/tree_reads.hpp"
#include "wto.h"

namespace wto::login {
namespace {

// The text of node `path` into *value, read through `buffer`. The read
// limit is the client's own limit on a value, so nothing is cut.
Read ReadNode(const std::string& path, std::vector<char>& buffer, std::string* value) {
  buffer.resize(65537);
  const Read read = tree::GetNode(path.c_str(), static_cast<int>(buffer.size()), buffer.data());
  if (read == Read::kFound) value->assign(buffer.data());
  return read;
}

// What one change's undo has learnt so far: the paths already put back
// (the first write of a path knows its value before the change) and the
// subtrees it deletes (nothing below them needs putting back).
class UndoBuilder {
 public:
  // Appends, in *block, the requests that put `path` back as it is now.
  bool Node(const std::string& path, Writes* block) {
    if (Covered(path) || !seen_.insert(path).second) return true;
    std::string value;
    switch (ReadNode(path, buffer_, &value)) {
      case Read::kFailed: return false;
      case Read::kFound: block->push_back({Write::kSet, path, std::move(value)}); return true;
      case Read::kMissing: break;
    }
    // Missing: the change makes it, and its missing parents with it; the
    // undo deletes the highest of them.
    std::string gone = path;
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
      const std::string parent = path.substr(0, slash);
      const Read found = ReadNode(parent, buffer_, &value);
      if (found == Read::kFailed) return false;
      if (found == Read::kMissing) {
        gone = parent;
        break;
      }
    }
    block->push_back({Write::kDel, gone, ""});
    deleted_.push_back(gone + "/");
    return true;
  }

  // An item's subtree: its four leaves as they are now.
  bool Item(const std::string& item, Writes* block) {
    for (const char* leaf : wto::schema::kLeaves) {
      const std::string path = item + "/" + leaf;
      if (Covered(path) || !seen_.insert(path).second) continue;
      std::string value;
      switch (ReadNode(path, buffer_, &value)) {
        case Read::kFailed: return false;
        case Read::kFound: block->push_back({Write::kSet, path, std::move(value)}); break;
        case Read::kMissing: break;
      }
    }
    return true;
  }

 private:
  bool Covered(const std::string& path) const {
    for (const std::string& prefix : deleted_) {
      if (path.compare(0, prefix.size(), prefix) == 0) return true;
    }
    return false;
  }

  std::unordered_set<std::string> seen_;
  std::vector<std::string> deleted_;
  std::vector<char> buffer_;  // one read buffer for all of them
};

}  // namespace

bool UndoFor(const Writes& writes, Writes* undo) {
  undo->clear();
  if (writes.size() < 2) return true;
  // A whole store is undone by the store of the table as it was loaded,
  // which only its caller has (CommitTable).
  if (writes.front().kind == Write::kDel && writes.front().path == wto::schema::kRoot) return false;
  // Each request's block, undone in the reverse order of the requests.
  std::vector<Writes> blocks(writes.size() - 1);
  UndoBuilder builder;
  for (std::size_t i = 0; i + 1 < writes.size(); ++i) {
    const Write& write = writes[i];
    const bool ok = write.kind == Write::kSet ? builder.Node(write.path, &blocks[i])
                                              : builder.Item(write.path, &blocks[i]);
    if (!ok) return false;
  }
  for (auto block = blocks.rbegin(); block != blocks.rend(); ++block)
    undo->insert(undo->end(), block->begin(), block->end());
  return true;
}

}  // namespace wto::login
