// Values and node names that XML cannot carry as they are, or only just:
// markup, whitespace, control bytes, bytes that are not UTF-8, non-characters,
// names that are not XML Names. Shared by the codec's tests and by the check
// that dumps stay readable by other XML parsers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/tree.hpp"

namespace wto::test::platform {

using namespace ::cfgtree;  // the daemon's internals under test

struct Awkward {
  const char* what;
  std::string value;
};

inline const std::vector<Awkward>& AwkwardValues() {
  static const std::vector<Awkward> values = {
      {"markup", "a<b>&c\"d'e ]]> &amp;"},
      {"newlines", "line1\nline2\n"},
      {"tab", "a\tb"},
      {"carriage return", "a\r\nb"},
      {"lone CR", "\r"},
      {"leading and trailing spaces", "  padded  "},
      {"spaces only", "   "},
      {"whitespace only", " \t\n "},
      {"UTF-8", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"invalid UTF-8", "\xff\xfe\x80"},
      {"truncated UTF-8", "abc\xc3"},
      {"high bytes in Latin-1", "gr\xfc\xdf"},
      {"control bytes", "a\x01\x02\x1b[0m\x1f"},
      {"DEL", "a\x7f"},
      {"non-character U+FFFE", "x\xef\xbf\xbey"},
      {"NUL inside", std::string("a\0b", 3)},
      {"long", std::string(65536, 'v')},
  };
  return values;
}

inline const std::vector<std::string>& AwkwardNames() {
  static const std::vector<std::string> names = {
      "plain", "1digit", "xmlfoo", "XMLbar", "Xml", "with space", "caf\xc3\xa9", "node", "q\"uo<te>&",
      "-dash", ".dot", "a:b", "_under", ":", "item:7", "\xef\xbf\xbe", std::string(255, 'n'),
  };
  return names;
}

// Every awkward value as a leaf (/leaf/vN) and as an inner node's text
// (/inner/vN, with a child), every awkward name below /p with the value
// "v:" + name, and the login table's own layout below /wto. Values longer
// than max_value are left out.
inline void AddAwkwardNodes(Tree* tree, std::size_t max_value = SIZE_MAX) {
  const auto& values = AwkwardValues();
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (values[i].value.size() > max_value) continue;
    tree->Set("/leaf/v" + std::to_string(i), values[i].value);
    tree->Set("/inner/v" + std::to_string(i), values[i].value);
    tree->Set("/inner/v" + std::to_string(i) + "/child", "c");
  }
  for (const auto& name : AwkwardNames()) tree->Set("/p/" + name, "v:" + name);
  tree->Set("/wto/count", "1");
  tree->Set("/wto/item:1/name", "bob");
  tree->Set("/wto/item:1/wto_ip", "10.0.0.1");
  tree->Set("/wto/item:1/wto_time", "1234");
  tree->Set("/wto/item:1/wto_login", "1");
}

}  // namespace wto::test::platform
