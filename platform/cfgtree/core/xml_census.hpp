// What a document will cost the XML parser, counted before it is parsed.
//
// The parser allocates a node for every element, every piece of text
// (a comment or processing instruction between two pieces splits them),
// every CDATA section and document type, and one for every attribute; a
// small file of "x<?a?>" pieces or of attributes costs many times its size.
// The count lets a reader refuse such a document before parsing it.
#pragma once

#include <cstddef>
#include <string_view>

#include "cfgtree/status.hpp"

namespace cfgtree {

struct XmlCensus {
  std::size_t elements = 0;
  std::size_t texts = 0;       // text pieces, CDATA sections, document types
  std::size_t attributes = 0;  // '=' signs in start tags: at least the attributes
  std::size_t depth = 0;       // the deepest nesting of elements, the root's 1
  std::size_t bytes = 0;       // of the document
  std::size_t too_deep_line = 0;  // of the first start tag past the depth limit
};

// Counts over well-formed text exactly and over any other text at least
// what the parser would allocate before it stops.
XmlCensus CountXmlNodes(std::string_view text);

// OK, or why the document holds more than a tree the daemon keeps can:
// elements nested deeper than paths go (-EIO, "line N: tree too deep"), more
// elements than the tree's size limit, or more text pieces or attributes
// than its elements carry (-EFBIG): two pieces each, its text and the
// layout after it; four attributes each, value, encoding, name and
// name-encoding; and beyond those 65536 nodes and one for every 32 bytes
// of the document, for the text pieces that comments split.
Status CheckXmlCensus(const XmlCensus& census);

}  // namespace cfgtree
