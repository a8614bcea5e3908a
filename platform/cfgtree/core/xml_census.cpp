#include "core/xml_census.hpp"

#include <algorithm>
#include <cerrno>
#include <string>

#include "core/dump_size.hpp"
#include "core/path.hpp"
#include "core/tree.hpp"
#include "core/xml_input.hpp"

namespace cfgtree {
namespace {

constexpr std::size_t npos = std::string_view::npos;
constexpr std::size_t kSpareNodes = std::size_t{1} << 16;

// The offset just past `end` searched from `from`, or the text's end.
std::size_t After(std::string_view text, std::string_view end, std::size_t from) {
  const std::size_t at = text.find(end, from);
  return at == npos ? text.size() : at + end.size();
}

// Past the closing quote of a quoted string that opens at `at`.
std::size_t PastQuoted(std::string_view text, std::size_t at) { return After(text, text.substr(at, 1), at + 1); }

// Past the '>' that ends a document type, its internal subset included.
std::size_t PastDoctype(std::string_view text, std::size_t at) {
  std::size_t brackets = 0;
  for (std::size_t i = at; i < text.size();) {
    const char c = text[i];
    if (c == '"' || c == '\'') {
      i = PastQuoted(text, i);
      continue;
    }
    if (c == '[') ++brackets;
    if (c == ']' && brackets > 0) --brackets;
    if (c == '>' && brackets == 0) return i + 1;
    ++i;
  }
  return text.size();
}

}  // namespace

XmlCensus CountXmlNodes(std::string_view text) {
  XmlCensus census;
  census.bytes = text.size();
  std::size_t depth = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '<') {
      ++census.texts;
      i = std::min(text.find('<', i), text.size());
      continue;
    }
    const std::string_view rest = text.substr(i);
    if (rest.starts_with("<!--")) {
      i = After(text, "-->", i + 4);
    } else if (rest.starts_with("<![CDATA[")) {
      ++census.texts;
      i = After(text, "]]>", i + 9);
    } else if (rest.starts_with("<?")) {
      i = After(text, "?>", i + 2);
    } else if (rest.starts_with("<!")) {
      ++census.texts;
      i = PastDoctype(text, i + 2);
    } else if (rest.starts_with("</")) {
      depth -= std::min<std::size_t>(depth, 1);
      i = After(text, ">", i + 2);
    } else {
      ++census.elements;
      std::size_t k = i + 1;
      while (k < text.size() && text[k] != '>') {
        const char c = text[k];
        if (c == '"' || c == '\'') {
          k = PastQuoted(text, k);
          continue;
        }
        if (c == '=') ++census.attributes;
        ++k;
      }
      if (text[k - 1] != '/' && ++depth > census.depth) {
        census.depth = depth;
        if (depth == kMaxDepth + 2) census.too_deep_line = LineAt(text, i);
      }
      i = k + 1;
    }
  }
  return census;
}

Status CheckXmlCensus(const XmlCensus& census) {
  const std::size_t most_elements = kMaxTreeSize / NodeDumpBound("x", {}, 1) + 1;  // and the root
  if (census.elements > most_elements) return {-EFBIG, "more elements than the tree's size limit allows"};
  if (census.depth > kMaxDepth + 1) {
    return {-EIO, "line " + std::to_string(census.too_deep_line) + ": tree too deep (more than " +
                      std::to_string(kMaxDepth) + " levels below the root)"};
  }
  // Beyond what the elements carry, comments and the like may split some
  // text: a node costs the parser some 64 bytes, and these spare ones at
  // most twice the document's size and 4 MiB.
  const std::size_t spare = kSpareNodes + census.bytes / 32;
  const std::size_t texts = census.texts - std::min(census.texts, 2 * census.elements + 2);
  const std::size_t attributes = census.attributes - std::min(census.attributes, 4 * census.elements);
  if (texts > spare) {
    return {-EFBIG, "more pieces of text than its elements hold (split by comments or processing instructions?)"};
  }
  if (attributes > spare - texts) return {-EFBIG, "more attributes than its elements take"};
  return {};
}

}  // namespace cfgtree
