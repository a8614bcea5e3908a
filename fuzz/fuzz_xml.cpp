// The reload file reader: any bytes as an XML document.
//
// Checked: a rejected document leaves the output alone and says why; an
// accepted one renders to a document that parses back to the same tree, and
// rendering is a fixed point.
#include "check.hpp"
#include "count_nodes.hpp"
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "core/xml_codec.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view xml(reinterpret_cast<const char*>(data), size);
  std::unique_ptr<cfgtree::Tree> tree;
  std::string error;
  if (cfgtree::ParseXml(xml, "config", &tree, &error) != 0) {
    FUZZ_REQUIRE(tree == nullptr && !error.empty());
    return 0;
  }
  FUZZ_REQUIRE(tree != nullptr);
  FUZZ_REQUIRE(CountNodes(tree->Root()) == tree->NodeCount());
  const std::string first = cfgtree::RenderXml(*tree, "config");
  std::unique_ptr<cfgtree::Tree> again;
  FUZZ_REQUIRE(cfgtree::ParseXml(first, "config", &again, &error) == 0);
  FUZZ_REQUIRE(again->NodeCount() == tree->NodeCount());
  FUZZ_REQUIRE(cfgtree::RenderXml(*again, "config") == first);
  return 0;
}
