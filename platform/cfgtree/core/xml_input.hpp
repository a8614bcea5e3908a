// The bytes of an XML file turned into the text an XML parser works on.
//
// A file is UTF-8 (with or without a byte order mark), UTF-16 with a byte
// order mark, or ISO-8859-1 when its declaration says so; any other declared
// encoding is refused. The result is UTF-8 with every line end ("\r\n" or a
// lone "\r") made "\n", and with no character XML forbids (control
// characters other than TAB, LF and CR; bytes that are not UTF-8).
// U+FFFE and U+FFFF pass: earlier versions of the daemon wrote them in node
// names, and their files must still load.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "cfgtree/status.hpp"

namespace cfgtree {

// Sets *text to the document's text: a view into `file` when that already
// is the text, else into *storage. A failure is -EIO with "line N: why".
Status DecodeXmlInput(std::string_view file, std::string* storage, std::string_view* text);

// Replaces the references of XML text or an attribute value ("&lt;", "&gt;",
// "&amp;", "&apos;", "&quot;", "&#N;", "&#xH;") by what they stand for.
// Anything else after '&' (an entity no document of ours declares, a
// reference to a character XML forbids) is -EIO, the message naming it:
// "undefined entity &e;", "bad character reference &#0;".
Status ExpandReferences(std::string_view raw, std::string* out);

// The 1-based line of a byte offset in `text`.
std::size_t LineAt(std::string_view text, std::size_t offset);

}  // namespace cfgtree
