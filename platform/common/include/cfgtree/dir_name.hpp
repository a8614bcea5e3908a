// A file path cut at its last slash, the way the daemon, its files and
// cfgtreectl all need it: the directory to open or stat, and the entry.
#pragma once

#include <string>
#include <string_view>

namespace cfgtree {

struct DirName {
  std::string dir;   // "." for a bare name, "/" for an entry of the root
  std::string name;  // what follows the last slash
};

inline DirName SplitDirName(std::string_view path) {
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return {".", std::string(path)};
  return {slash == 0 ? "/" : std::string(path.substr(0, slash)), std::string(path.substr(slash + 1))};
}

}  // namespace cfgtree
