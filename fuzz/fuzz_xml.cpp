// The reload file reader: any bytes as an XML document.
//
// Checked: a rejected document leaves the output alone and says why, on a
// line; an accepted one renders to a document that parses back to the same
// tree, rendering is a fixed point, and the rendered document is one any
// parser takes: every element name is a safe XML Name (no colon) or `node`,
// and no U+FFFE or U+FFFF appears anywhere.
#include "check.hpp"
#include "count_nodes.hpp"
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "core/xml_codec.hpp"

#include <pugixml.hpp>

namespace {

bool PlainNames(pugi::xml_node element) {
  for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element) continue;
    if (std::string_view(child.name()) != "node" && !cfgtree::SafeXmlName(child.name())) return false;
    if (!PlainNames(child)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view xml(reinterpret_cast<const char*>(data), size);
  std::unique_ptr<cfgtree::Tree> tree;
  const cfgtree::Status parsed = cfgtree::ParseXml(xml, "config", &tree);
  if (!parsed.ok()) {
    const std::string& error = parsed.message();
    FUZZ_REQUIRE(tree == nullptr && !error.empty());
    // A document refused by its counts as a whole has no line to name.
    FUZZ_REQUIRE(error.starts_with("line ") || error.starts_with("root element") || parsed.code() == -EFBIG);
    return 0;
  }
  FUZZ_REQUIRE(tree != nullptr);
  FUZZ_REQUIRE(CountNodes(tree->Root()) == tree->NodeCount());
  const std::string first = cfgtree::RenderXml(*tree, "config");
  std::unique_ptr<cfgtree::Tree> again;
  FUZZ_REQUIRE(cfgtree::ParseXml(first, "config", &again).ok());
  FUZZ_REQUIRE(again->NodeCount() == tree->NodeCount());
  FUZZ_REQUIRE(cfgtree::RenderXml(*again, "config") == first);
  FUZZ_REQUIRE(first.find("\xef\xbf\xbe") == std::string::npos && first.find("\xef\xbf\xbf") == std::string::npos);
  pugi::xml_document doc;
  FUZZ_REQUIRE(doc.load_buffer(first.data(), first.size()));
  FUZZ_REQUIRE(PlainNames(doc.document_element()));
  return 0;
}
