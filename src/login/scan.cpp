#include "login/scan.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_set>

#include "login/store.hpp"
#include "login/writes.hpp"
#include "tree/daemon_identity.hpp"
#include "wto.h"

namespace wto::login {
namespace {

// Longer than any name the table holds: a longer one in the tree would be
// cut by the load, which then stores it cut.
constexpr int kNameRead = 256;

}  // namespace

int Names::Find(const char* name) const {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return static_cast<int>(i) + 1;
  }
  return 0;
}

Scan ScanNames(Names* out) {
  out->names.clear();
  char text[1024];
  switch (wto::tree::GetNode(wto::schema::kCountPath, sizeof text, text)) {
    case wto::tree::Node::kFound: break;
    case wto::tree::Node::kMissing: return Scan::kRegular;
    case wto::tree::Node::kFailed: return Scan::kFailed;
  }
  const long count = std::strtol(text, nullptr, 10);
  if (count < 1 || count > INT32_MAX || std::to_string(count) != text) return Scan::kIrregular;
  std::unordered_set<std::string_view> seen;
  out->names.reserve(static_cast<std::size_t>(count < 4096 ? count : 4096));
  for (int index = 1; index <= count; ++index) {
    char name[kNameRead];
    switch (wto::tree::GetNode(ItemPath(index, wto::schema::kName).c_str(), sizeof name, name)) {
      case wto::tree::Node::kFound: break;
      case wto::tree::Node::kMissing: return Scan::kIrregular;  // a gap, or a count past the items
      case wto::tree::Node::kFailed: return Scan::kFailed;
    }
    if (std::strlen(name) >= sizeof(wto_node::name)) return Scan::kIrregular;
    out->names.emplace_back(name);
  }
  seen.reserve(out->names.size());
  for (const std::string& name : out->names) {
    if (!seen.insert(name).second) return Scan::kIrregular;  // two records with one name
  }
  return Scan::kRegular;
}

}  // namespace wto::login
