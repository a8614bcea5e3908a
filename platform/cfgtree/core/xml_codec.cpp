/*
 * Turns a Tree into an XML document and back. Writing builds a pugixml document with an explicit
 * stack, picks plain form or base64 for each name and text, then saves it to a descriptor or a
 * string. Reading decodes the bytes, checks the node census, parses, checks the document level,
 * then walks the elements with a second stack while ElementReader turns one element at a time into
 * a name and a text. SafeXmlName, NeedsBase64Name and NeedsBase64 choose the written form, and
 * ElementReader must undo each choice, so the two halves have to change together.
 */
#include "core/xml_codec.hpp"

#include <pugixml.hpp>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "cfgtree/wire.hpp"
#include "core/ascii.hpp"
#include "core/base64.hpp"
#include "core/file_io.hpp"
#include "core/path.hpp"
#include "core/xml_census.hpp"
#include "core/xml_input.hpp"

namespace cfgtree {
namespace {

constexpr const char* kNodeElement = "node";
constexpr const char* kNameAttr = "name";
constexpr const char* kValueAttr = "value";
constexpr const char* kEncodingAttr = "encoding";
// Kept apart from "encoding" because one element may need both: a name with a non-character and a
// text with a CR are encoded independently.
constexpr const char* kNameEncodingAttr = "name-encoding";
constexpr const char* kBase64 = "base64";

bool AsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool AsciiDigit(char c) { return c >= '0' && c <= '9'; }

// U+FDD0..U+FDEF and the last two code points of every plane.
bool NonCharacter(char32_t cp) { return (cp >= 0xfdd0 && cp <= 0xfdef) || (cp & 0xfffe) == 0xfffe; }

// pugixml strings are NUL-terminated: a string_view argument needs a copy.
std::string Str(std::string_view s) { return std::string(s); }

// Puts the text where Read looks for it. has_children doubles as the attribute flag of
// NeedsBase64, so a text with a TAB stays plain in a leaf but becomes base64 in an inner node.
void PutText(pugi::xml_node element, std::string_view text, bool has_children) {
  // Nothing written reads back as an empty text, since Read starts from empty strings.
  if (text.empty()) return;
  const bool encode = NeedsBase64(text, has_children);
  const std::string written = encode ? Base64Encode(text) : Str(text);
  if (has_children) {
    element.append_attribute(kValueAttr).set_value(written.c_str());
  } else {
    element.append_child(pugi::node_pcdata).set_value(written.c_str());
  }
  if (encode) element.append_attribute(kEncodingAttr).set_value(kBase64);
}

// Creates the element and leaves its text to PutText. A node called "node" is itself a safe name
// and gets no "name" attribute; ReadName then falls back to the element's own name, which is
// "node" again.
pugi::xml_node PutNode(pugi::xml_node parent, const Node& node) {
  const std::string name = Str(node.Name());
  if (SafeXmlName(name)) return parent.append_child(name.c_str());
  pugi::xml_node element = parent.append_child(kNodeElement);
  const bool encode = NeedsBase64Name(name);
  element.append_attribute(kNameAttr).set_value(encode ? Base64Encode(name).c_str() : name.c_str());
  if (encode) element.append_attribute(kNameEncodingAttr).set_value(kBase64);
  return element;
}

// Walks without recursion, so a deep tree costs heap and not call stack. Subtrees are visited last
// first, yet the output keeps the order of ForEachChild, because child elements are appended while
// their parent is being visited.
void BuildDocument(const Tree& tree, std::string_view root_name, pugi::xml_document* doc) {
  const std::string root = Str(root_name);
  pugi::xml_node top = doc->append_child(root.c_str());
  PutText(top, tree.Root().Text(), tree.Root().HasChildren());
  std::vector<std::pair<const Node*, pugi::xml_node>> pending{{&tree.Root(), top}};
  while (!pending.empty()) {
    // A copy, not a reference: the entry is popped next, and emplace_back in the lambda may move
    // the vector's storage.
    const auto [node, element] = pending.back();
    pending.pop_back();
    node->ForEachChild([&, element = element](const Node& child) {
      pugi::xml_node e = PutNode(element, child);
      PutText(e, child.Text(), child.HasChildren());
      if (child.HasChildren()) pending.emplace_back(&child, e);
    });
  }
}

// pugixml delivers its output in pieces and takes no error back from write(), so the first failure
// is kept here for WriteXml to ask for after the save.
class FdWriter final : public pugi::xml_writer {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  void write(const void* data, size_t size) override {
    // After a failure the later pieces are dropped; writing them would leave a gap in the output
    // and could replace the first error.
    if (error_ == 0) error_ = WriteAll(fd_, static_cast<const char*>(data), size);
  }
  int error() const { return error_; }

 private:
  int fd_;
  int error_ = 0;
};

class StringWriter final : public pugi::xml_writer {
 public:
  explicit StringWriter(std::string* out) : out_(out) {}
  void write(const void* data, size_t size) override { out_->append(static_cast<const char*>(data), size); }

 private:
  std::string* out_;
};

// With this flag alone pugixml writes its own XML declaration, which names no encoding for UTF-8
// output; DecodeXmlInput then falls back to UTF-8.
constexpr unsigned kFormat = pugi::format_indent;

// References are expanded here, not by pugixml, which keeps an unknown
// "&e;" as text where XML parsers refuse it. Whitespace-only text is kept:
// "<a> </a>" holds " ". Fragment mode keeps text outside the root element,
// which pugixml drops otherwise, so that it can be refused.
constexpr unsigned kParseOptions = pugi::parse_cdata | pugi::parse_wconv_attribute | pugi::parse_eol |
                                   pugi::parse_ws_pcdata | pugi::parse_doctype | pugi::parse_fragment;

const char* Describe(pugi::xml_parse_status status) {
  switch (status) {
    case pugi::status_out_of_memory: return "out of memory";
    case pugi::status_unrecognized_tag: return "not well-formed (bad markup)";
    case pugi::status_bad_pi: return "bad processing instruction or declaration";
    case pugi::status_bad_comment: return "bad comment";
    case pugi::status_bad_cdata: return "bad CDATA section";
    case pugi::status_bad_doctype: return "bad document type declaration";
    case pugi::status_bad_pcdata: return "bad text";
    case pugi::status_bad_start_element: return "bad start tag";
    case pugi::status_bad_attribute: return "bad attribute";
    case pugi::status_bad_end_element: return "bad end tag";
    case pugi::status_end_element_mismatch: return "mismatched tag";
    case pugi::status_no_document_element: return "no root element";
    default: return "cannot parse";
  }
}

constexpr std::size_t npos = std::string_view::npos;

// One element read into a node. A failure is -EIO, with the line and the
// element in the message.
class ElementReader {
 public:
  // Holds only a view, used to count lines for messages, so the text must outlive the reader.
  explicit ElementReader(std::string_view document) : document_(document) {}

  // Fills *name and *text from one element and leaves child elements to ParseXml. The length limit
  // is applied after decoding, so the longer base64 spelling does not count against a text.
  Status Read(pugi::xml_node element, bool is_root, std::string* name, std::string* text) const {
    // The root never takes this form: its element name is what ParseXml compares with root_name,
    // so a "name" attribute on it is unexpected.
    const bool node_form = !is_root && std::strcmp(element.name(), kNodeElement) == 0;
    std::string value;
    std::string encoding;
    std::string name_attr;
    std::string name_encoding;
    // Presence is tracked apart from the strings, because an empty value attribute must still
    // conflict with content.
    bool seen[4] = {};
    for (pugi::xml_attribute a : element.attributes()) {
      const char* key = a.name();
      const int slot = std::strcmp(key, kValueAttr) == 0                 ? 0
                       : std::strcmp(key, kEncodingAttr) == 0            ? 1
                       : node_form && std::strcmp(key, kNameAttr) == 0   ? 2
                       : node_form && std::strcmp(key, kNameEncodingAttr) == 0 ? 3
                                                                         : -1;
      if (slot < 0) return Fail(element, std::string("unexpected attribute ") + key);
      // pugixml accepts a repeated attribute; without this test the last one would silently win.
      if (seen[slot]) return Fail(element, std::string("repeated attribute ") + key);
      seen[slot] = true;
      std::string* out = slot == 0 ? &value : slot == 1 ? &encoding : slot == 2 ? &name_attr : &name_encoding;
      // The parser has already turned raw whitespace in attributes into spaces, so a line break
      // typed there is a space by now, while &#10; becomes a real LF here.
      if (Status expanded = Expand(element, a.value(), out); !expanded.ok()) return expanded;
    }
    // Null stands for an absent attribute, so ReadName can tell a missing name from an empty one.
    if (Status named = ReadName(element, seen[2] ? &name_attr : nullptr, seen[3] ? &name_encoding : nullptr, name);
        !named.ok()) {
      return named;
    }
    if (!is_root && !ValidSegment(*name)) return Fail(element, "invalid node name");

    bool has_elements = false;
    std::string content;
    std::string piece;
    // A comment or a CDATA section splits text into several nodes, so the pieces are joined in
    // order. CDATA is taken without expansion: &lt; inside it stays four characters.
    for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
      const pugi::xml_node_type type = child.type();
      if (type == pugi::node_element) {
        has_elements = true;
      } else if (type == pugi::node_cdata) {
        content += child.value();
      } else if (type == pugi::node_pcdata) {
        // Expand overwrites its output, so it may write straight into content only while that is
        // empty; a later piece goes through the buffer and is appended.
        std::string* into = content.empty() ? &content : &piece;  // mostly the one text
        if (Status expanded = Expand(child, child.value(), into); !expanded.ok()) return expanded;
        if (into == &piece) content += piece;
      }
    }
    // Between child elements or beside a value attribute, whitespace is layout.
    const bool text_is_layout = has_elements || seen[0];
    // Has to come before the two checks below, which would otherwise refuse any indented document.
    // A leaf without a value attribute skips it and keeps its blanks.
    if (text_is_layout && content.find_first_not_of(" \t\n") == std::string::npos) content.clear();
    if (has_elements && !content.empty()) return Fail(element, "text beside child elements");
    if (seen[0] && !content.empty()) return Fail(element, "both a value attribute and content");
    std::string raw = seen[0] ? std::move(value) : std::move(content);
    if (!seen[1]) {
      text->swap(raw);
    } else if (encoding != kBase64) {
      return Fail(element, "unknown encoding " + encoding);
    } else if (!Base64Decode(raw, text)) {
      return Fail(element, "bad base64");
    }
    // What set refuses, reload refuses too: no GET could answer it.
    if (text->size() > wire::kMaxValue) {
      return Fail(element, "text longer than " + std::to_string(wire::kMaxValue) + " bytes", -EMSGSIZE);
    }
    return {};
  }

  // "line N: " for a byte offset into the document (pugixml's, or -1).
  std::string LinePrefix(std::ptrdiff_t offset) const {
    return "line " + std::to_string(LineAt(document_, static_cast<std::size_t>(std::max<std::ptrdiff_t>(offset, 0)))) +
           ": ";
  }

  Status Fail(pugi::xml_node node, const std::string& why, int code = -EIO) const {
    std::string message = LinePrefix(node.offset_debug()) + why;
    if (node.type() == pugi::node_element) message += std::string(" (element <") + node.name() + ">)";
    return {code, std::move(message)};
  }

 private:
  // ExpandReferences knows no position, so its message is wrapped with the line of the node that
  // held the text.
  Status Expand(pugi::xml_node node, const char* raw, std::string* out) const {
    const Status expanded = ExpandReferences(raw, out);
    if (expanded.ok()) return {};
    return Fail(node, expanded.message());
  }

  Status ReadName(pugi::xml_node element, const std::string* attr, const std::string* encoding,
                  std::string* name) const {
    if (attr == nullptr) {
      if (encoding != nullptr) return Fail(element, "name-encoding without name");
      *name = element.name();
      return {};
    }
    if (encoding == nullptr) {
      *name = *attr;
      return {};
    }
    if (*encoding != kBase64) return Fail(element, "unknown name-encoding " + *encoding);
    if (!Base64Decode(*attr, name)) return Fail(element, "bad base64 in name");
    return {};
  }

  std::string_view document_;
};

// Entity declarations would make the reader and other parsers read different
// text; attribute defaults would add attributes only they see.
Status CheckDocumentLevel(const pugi::xml_document& doc, const ElementReader& reader, pugi::xml_node* top) {
  // Fragment mode makes this loop necessary, since the parser then accepts several roots or none.
  // With none, *top stays empty and ParseXml reports it.
  for (pugi::xml_node n : doc.children()) {
    if (n.type() == pugi::node_doctype) {
      const std::string_view decl = n.value();
      if (decl.find("<!ENTITY") != std::string_view::npos) {
        return reader.Fail(n, "the DOCTYPE declares entities, which are not supported");
      }
      if (decl.find("<!ATTLIST") != std::string_view::npos) {
        return reader.Fail(n, "the DOCTYPE declares attribute lists, which are not supported");
      }
    } else if (n.type() == pugi::node_cdata ||
               (n.type() == pugi::node_pcdata && std::string_view(n.value()).find_first_not_of(" \t\n") != npos)) {
      return reader.Fail(n, "text outside the root element");
    } else if (n.type() == pugi::node_element) {
      // *top must arrive empty, as it doubles as the flag for a root already seen.
      if (*top) return reader.Fail(n, "more than one root element");
      *top = n;
    }
  }
  return {};
}

}  // namespace

// A name that fails goes into a "name" attribute instead: "1a" for its first character, "Xmlish"
// for its prefix, "a:b" for its colon.
bool SafeXmlName(std::string_view name) {
  if (name.empty()) return false;
  const char first = name.front();
  if (!AsciiLetter(first) && first != '_') return false;
  for (const char c : name) {
    if (!AsciiLetter(c) && !AsciiDigit(c) && c != '.' && c != '_' && c != '-') return false;
  }
  return !(name.size() >= 3 && AsciiLower(name[0]) == 'x' && AsciiLower(name[1]) == 'm' && AsciiLower(name[2]) == 'l');
}

bool NeedsBase64Name(std::string_view name) {
  char32_t cp = 0;
  for (std::size_t i = 0; i < name.size();) {
    const std::size_t n = Utf8Sequence(name, i, &cp);
    // Length 0 means the bytes at i are not UTF-8; stepping on by it would also loop forever.
    if (n == 0 || NonCharacter(cp)) return true;
    i += n;
  }
  return false;
}

// Can compare single bytes because the whole text is known to be UTF-8 after the second test.
// Attributes are stricter, since parsers turn a TAB or LF there into a space.
bool NeedsBase64(std::string_view text, bool attribute) {
  if (text.empty()) return false;
  if (!ValidUtf8(text)) return true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20) {
      if (attribute || (c != '\t' && c != '\n')) return true;  // CR too: parsers turn it into LF
    } else if (c == 0xef && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xbf &&
               (static_cast<unsigned char>(text[i + 2]) & 0xfe) == 0xbe) {
      // The two are EF BF BE and EF BF BF, so masking the lowest bit of the last byte catches
      // both.
      return true;  // U+FFFE, U+FFFF are not XML Chars
    }
  }
  return false;
}

// The whole document is built in memory before the first byte goes out, and fd is left open.
int WriteXml(const Tree& tree, std::string_view root_name, int fd) {
  pugi::xml_document doc;
  BuildDocument(tree, root_name, &doc);
  FdWriter writer(fd);
  doc.save(writer, "  ", kFormat, pugi::encoding_utf8);
  return writer.error();
}

std::string RenderXml(const Tree& tree, std::string_view root_name) {
  pugi::xml_document doc;
  BuildDocument(tree, root_name, &doc);
  std::string out;
  StringWriter writer(&out);
  doc.save(writer, "  ", kFormat, pugi::encoding_utf8);
  return out;
}

// The stages depend on each other: the census and the parser work on decoded text, and
// ElementReader needs the parsed nodes together with the text their offsets refer to.
Status ParseXml(std::string_view xml, std::string_view root_name, std::unique_ptr<Tree>* out) {
  // Must live as long as document, which may be a view into it.
  std::string storage;
  std::string_view document;
  if (Status decoded = DecodeXmlInput(xml, &storage, &document); !decoded.ok()) return decoded;
  if (Status counted = CheckXmlCensus(CountXmlNodes(document)); !counted.ok()) return counted;
  pugi::xml_document doc;
  // A copy: the text itself stays as it was, for line numbers in messages.
  const pugi::xml_parse_result parsed =
      doc.load_buffer(document.data(), document.size(), kParseOptions, pugi::encoding_utf8);
  const ElementReader reader(document);
  if (!parsed) return {-EIO, reader.LinePrefix(parsed.offset) + Describe(parsed.status)};
  pugi::xml_node top;
  if (Status checked = CheckDocumentLevel(doc, reader, &top); !checked.ok()) return checked;
  if (!top || root_name != top.name()) return {-EIO, "root element is not <" + Str(root_name) + ">"};

  auto tree = std::make_unique<Tree>();
  std::string name;
  std::string text;
  if (Status read = reader.Read(top, true, &name, &text); !read.ok()) return read;
  tree->Root().SetText(text);
  std::size_t count = 0;
  struct Pending {
    pugi::xml_node element;
    Node* node;
    std::size_t depth;
    std::size_t path;  // bytes of the node's path, "/a/b"
  };
  std::vector<Pending> pending{{top, &tree->Root(), 0, 0}};
  while (!pending.empty()) {
    const Pending p = pending.back();
    pending.pop_back();
    for (pugi::xml_node child = p.element.first_child(); child; child = child.next_sibling()) {
      if (child.type() != pugi::node_element) continue;
      if (p.depth + 1 > kMaxDepth) return reader.Fail(child, "tree too deep");
      if (Status read = reader.Read(child, false, &name, &text); !read.ok()) return read;
      // Names are compared after decoding, so an element "a" and a "node" element whose name
      // attribute is "a" collide.
      if (p.node->Find(name) != nullptr) return reader.Fail(child, "duplicate sibling name \"" + name + "\"");
      // The root counts 0 bytes, so its child "a" gets 0 + 1 + 1 = 2 and a child "b" of that gets
      // 2 + 1 + 1 = 4, the length of "/a/b".
      const std::size_t path = p.path + 1 + name.size();
      if (path > wire::kMaxPath) {
        return reader.Fail(child, "path longer than " + std::to_string(wire::kMaxPath) + " bytes", -EMSGSIZE);
      }
      // Its address waits in pending while siblings are still being added, so this relies on Add
      // leaving earlier children where they are.
      Node& node = p.node->Add(name);
      node.SetText(text);
      ++count;
      // An element holding only text is pushed too; the walk finds no child elements in it and
      // moves on.
      if (child.first_child()) pending.push_back({child, &node, p.depth + 1, path});
    }
  }
  // The root is not part of the count.
  tree->SetNodeCount(count);
  *out = std::move(tree);
  return {};
}

}  // namespace cfgtree
