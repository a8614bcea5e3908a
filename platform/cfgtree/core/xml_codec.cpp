#include "core/xml_codec.hpp"

#include <pugixml.hpp>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "core/base64.hpp"
#include "core/file_io.hpp"
#include "core/path.hpp"

namespace cfgtree {
namespace {

constexpr const char* kNodeElement = "node";
constexpr const char* kNameAttr = "name";
constexpr const char* kValueAttr = "value";
constexpr const char* kEncodingAttr = "encoding";
constexpr const char* kBase64 = "base64";

bool AsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool AsciiDigit(char c) { return c >= '0' && c <= '9'; }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool WhitespaceOnly(std::string_view text) {
  return text.find_first_not_of(" \t\n\r") == std::string_view::npos;
}

// pugixml strings are NUL-terminated: a string_view argument needs a copy.
std::string Str(std::string_view s) { return std::string(s); }

void PutText(pugi::xml_node element, std::string_view text, bool has_children) {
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

pugi::xml_node PutNode(pugi::xml_node parent, const Node& node) {
  const std::string name = Str(node.Name());
  if (SafeXmlName(name)) return parent.append_child(name.c_str());
  pugi::xml_node element = parent.append_child(kNodeElement);
  element.append_attribute(kNameAttr).set_value(name.c_str());
  return element;
}

void BuildDocument(const Tree& tree, std::string_view root_name, pugi::xml_document* doc) {
  const std::string root = Str(root_name);
  pugi::xml_node top = doc->append_child(root.c_str());
  PutText(top, tree.Root().Text(), tree.Root().HasChildren());
  std::vector<std::pair<const Node*, pugi::xml_node>> pending{{&tree.Root(), top}};
  while (!pending.empty()) {
    const auto [node, element] = pending.back();
    pending.pop_back();
    node->ForEachChild([&, element = element](const Node& child) {
      pugi::xml_node e = PutNode(element, child);
      PutText(e, child.Text(), child.HasChildren());
      if (child.HasChildren()) pending.emplace_back(&child, e);
    });
  }
}

class FdWriter final : public pugi::xml_writer {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  void write(const void* data, size_t size) override {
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

constexpr unsigned kFormat = pugi::format_indent;

// One element read into a node.
class ElementReader {
 public:
  explicit ElementReader(std::string* error) : error_(error) {}

  bool Read(pugi::xml_node element, bool is_root, std::string* name, std::string* text) {
    const char* value = nullptr;
    const char* encoding = nullptr;
    const char* name_attr = nullptr;
    for (pugi::xml_attribute a : element.attributes()) {
      const char* slot_name = a.name();
      const char** slot = std::strcmp(slot_name, kValueAttr) == 0      ? &value
                          : std::strcmp(slot_name, kEncodingAttr) == 0 ? &encoding
                          : std::strcmp(slot_name, kNameAttr) == 0 && !is_root &&
                                  std::strcmp(element.name(), kNodeElement) == 0
                              ? &name_attr
                              : nullptr;
      if (slot == nullptr) return Fail(element, std::string("unexpected attribute ") + slot_name);
      if (*slot != nullptr) return Fail(element, std::string("repeated attribute ") + slot_name);
      *slot = a.value();
    }
    *name = name_attr != nullptr ? name_attr : element.name();
    if (!is_root && !ValidSegment(*name)) return Fail(element, "invalid node name");

    bool has_elements = false;
    std::string content;
    for (pugi::xml_node child : element.children()) {
      switch (child.type()) {
        case pugi::node_element:
          has_elements = true;
          break;
        case pugi::node_pcdata:
        case pugi::node_cdata:
          content += child.value();
          break;
        default:
          break;
      }
    }
    if (has_elements && !content.empty()) return Fail(element, "text beside child elements");
    if (value != nullptr && !content.empty()) return Fail(element, "both a value attribute and content");
    std::string raw = value != nullptr ? std::string(value) : std::move(content);
    if (encoding == nullptr) {
      text->swap(raw);
    } else if (std::strcmp(encoding, kBase64) != 0) {
      return Fail(element, std::string("unknown encoding ") + encoding);
    } else if (!Base64Decode(raw, text)) {
      return Fail(element, "bad base64");
    }
    return true;
  }

  bool Fail(pugi::xml_node element, const std::string& why) {
    *error_ = why + " at element <" + element.name() + "> (offset " + std::to_string(element.offset_debug()) + ")";
    return false;
  }

 private:
  std::string* error_;
};

}  // namespace

bool SafeXmlName(std::string_view name) {
  if (name.empty()) return false;
  const char first = name.front();
  if (!AsciiLetter(first) && first != '_' && first != ':') return false;
  for (const char c : name) {
    if (!AsciiLetter(c) && !AsciiDigit(c) && c != '.' && c != '_' && c != '-' && c != ':') return false;
  }
  return !(name.size() >= 3 && Lower(name[0]) == 'x' && Lower(name[1]) == 'm' && Lower(name[2]) == 'l');
}

bool NeedsBase64(std::string_view text, bool attribute) {
  if (text.empty()) return false;
  if (WhitespaceOnly(text) || !ValidUtf8(text)) return true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20) {
      if (attribute || (c != '\t' && c != '\n')) return true;  // CR too: parsers turn it into LF
    } else if (c == 0xef && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xbf &&
               (static_cast<unsigned char>(text[i + 2]) & 0xfe) == 0xbe) {
      return true;  // U+FFFE, U+FFFF are not XML Chars
    }
  }
  return false;
}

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

int ParseXml(std::string_view xml, std::string_view root_name, std::unique_ptr<Tree>* out, std::string* error) {
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed =
      doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!parsed) {
    *error = std::string(parsed.description()) + " at offset " + std::to_string(parsed.offset);
    return -EIO;
  }
  pugi::xml_node top;
  for (pugi::xml_node n : doc.children()) {
    if (n.type() != pugi::node_element) continue;
    if (top) {
      *error = "more than one root element";
      return -EIO;
    }
    top = n;
  }
  if (!top || root_name != top.name()) {
    *error = "root element is not <" + Str(root_name) + ">";
    return -EIO;
  }

  auto tree = std::make_unique<Tree>();
  ElementReader reader(error);
  std::string name;
  std::string text;
  if (!reader.Read(top, true, &name, &text)) return -EIO;
  tree->Root().SetText(text);
  std::size_t count = 0;
  struct Pending {
    pugi::xml_node element;
    Node* node;
    std::size_t depth;
  };
  std::vector<Pending> pending{{top, &tree->Root(), 0}};
  while (!pending.empty()) {
    const Pending p = pending.back();
    pending.pop_back();
    for (pugi::xml_node child = p.element.first_child(); child; child = child.next_sibling()) {
      if (child.type() != pugi::node_element) continue;
      if (p.depth + 1 > kMaxDepth) return reader.Fail(child, "tree too deep"), -EIO;
      if (!reader.Read(child, false, &name, &text)) return -EIO;
      if (p.node->Find(name) != nullptr) return reader.Fail(child, "duplicate sibling name"), -EIO;
      Node& node = p.node->Add(name);
      node.SetText(text);
      ++count;
      if (child.first_child()) pending.push_back({child, &node, p.depth + 1});
    }
  }
  tree->SetNodeCount(count);
  *out = std::move(tree);
  return 0;
}

}  // namespace cfgtree
