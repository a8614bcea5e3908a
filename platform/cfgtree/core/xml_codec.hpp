// The tree as an XML document (pugixml), readable by any XML parser,
// namespace-aware ones too.
//
// The root element is named after the tree's root. Each node is an element
// named after it when the name is a safe XML Name, else an element `node`
// with attribute `name`; a name holding a non-character is written there in
// base64, marked name-encoding="base64". A leaf's text is the element's
// content, an inner node's text its attribute `value` (never mixed content,
// so indentation is harmless). A text XML cannot carry exactly (invalid
// UTF-8, non-Chars, CR; TAB and LF too in an attribute) is
// written in base64 and marked encoding="base64". Output is indented and
// deterministic.
//
// Reading takes what other parsers read: whitespace-only text is kept, the
// declared encoding honoured (xml_input.hpp), entity declarations refused.
// Element names with a colon, which earlier versions wrote, are read as
// plain names.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "cfgtree/status.hpp"
#include "core/tree.hpp"

namespace cfgtree {

// Starts with an ASCII letter or '_', goes on with letters, digits and
// ". _ -", and does not start with "xml" in any case. No colon: to a
// namespace-aware parser "item:1" is an undeclared prefix.
bool SafeXmlName(std::string_view name);

// Whether a name in the `name` attribute must be written in base64: it holds
// a non-character (U+FFFE, U+FFFF, U+FDD0..U+FDEF, ...), which parsers refuse
// or may refuse.
bool NeedsBase64Name(std::string_view name);

// Whether `text` must be written in base64 (as attribute or as content).
bool NeedsBase64(std::string_view text, bool attribute);

// Writes the XML document to fd; 0 or -errno.
int WriteXml(const Tree& tree, std::string_view root_name, int fd);
std::string RenderXml(const Tree& tree, std::string_view root_name);

// Builds a whole new tree from an XML document, within the limits set keeps:
// a text past wire::kMaxValue bytes or a path past wire::kMaxPath is
// -EMSGSIZE, a document holding more than a tree can is refused before it
// is parsed (core/xml_census.hpp), any other fault is -EIO; the message says why
// ("line 3: mismatched tag"). *out is left alone on failure.
Status ParseXml(std::string_view xml, std::string_view root_name, std::unique_ptr<Tree>* out);

}  // namespace cfgtree
