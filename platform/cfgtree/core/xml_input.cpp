/*
 * Prepares the bytes of an XML file for the parser and expands references in the strings that come
 * out of it. DecodeXmlInput picks the encoding from a byte order mark first and the declaration
 * second, then either checks UTF-8 in place or feeds characters one by one into a Sink, which
 * normalises line ends, refuses control characters and counts lines. ExpandReferences runs later,
 * on single texts and attribute values. LineAt serves failures known only by a byte offset.
 */
#include "core/xml_input.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "core/ascii.hpp"
#include "core/path.hpp"

namespace cfgtree {
namespace {

enum class Encoding { kUtf8, kUtf16Le, kUtf16Be, kLatin1 };

// Encoding names match in any case, so "utf-8" and "UTF-8" are the same.
bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return AsciiLower(x) == AsciiLower(y);
         });
}

// Whether XML allows the character in a document at all.
bool XmlChar(char32_t cp) {
  // Applied to numeric references only, and stricter than Sink: U+FFFE is refused as a reference
  // but passes when it stands in the file directly.
  return cp == 0x9 || cp == 0xa || cp == 0xd || (cp >= 0x20 && cp <= 0xd7ff) || (cp >= 0xe000 && cp <= 0xfffd) ||
         (cp >= 0x10000 && cp <= 0x10ffff);
}

// Checks nothing itself: surrogates and values past U+10FFFF must be dealt with before. U+20AC
// takes three bytes: e0 | 2 = E2, 80 | 02 = 82, 80 | 2c = AC.
void AppendUtf8(char32_t cp, std::string* out) {
  if (cp < 0x80) {
    *out += static_cast<char>(cp);
    return;
  }
  if (cp < 0x800) {
    *out += static_cast<char>(0xc0 | (cp >> 6));
  } else {
    if (cp < 0x10000) {
      *out += static_cast<char>(0xe0 | (cp >> 12));
    } else {
      *out += static_cast<char>(0xf0 | (cp >> 18));
      *out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    }
    *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
  }
  *out += static_cast<char>(0x80 | (cp & 0x3f));
}

std::string CodePoint(char32_t cp) {
  char text[16];
  // The buffer has room to spare: "U+", at most 8 hex digits and the NUL make 11 bytes.
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(cp));
  return text;
}

// The value of encoding="..." in a leading XML declaration, or "" when there
// is none. `text` is ASCII-compatible (UTF-8, Latin-1, or UTF-16 already
// turned into UTF-8).
std::string_view DeclaredEncoding(std::string_view text) {
  // The length test guards text[5], and the blank after "xml" keeps an instruction such as
  // xml-stylesheet from passing as the declaration. An empty result, here and below, is taken by
  // the caller as nothing declared. The view returned points into text.
  if (text.size() < 6 || text.substr(0, 5) != "<?xml" || !XmlSpace(text[5])) return {};
  const std::string_view decl = text.substr(0, text.find("?>"));
  const std::size_t key = decl.find("encoding");
  if (key == std::string_view::npos) return {};
  std::size_t i = key + 8;
  while (i < decl.size() && XmlSpace(decl[i])) ++i;
  if (i >= decl.size() || decl[i] != '=') return {};
  ++i;
  while (i < decl.size() && XmlSpace(decl[i])) ++i;
  if (i >= decl.size() || (decl[i] != '"' && decl[i] != '\'')) return {};
  // The value ends at the same kind of quote that opened it.
  const std::size_t end = decl.find(decl[i], i + 1);
  if (end == std::string_view::npos) return {};
  return decl.substr(i + 1, end - i - 1);
}

// A failure at a line of the document: -EIO, "line N: why".
Status AtLine(std::size_t line, const std::string& why) { return {-EIO, "line " + std::to_string(line) + ": " + why}; }

// Takes the document's characters one by one: normalises line ends, refuses
// what XML forbids, writes UTF-8.
class Sink {
 public:
  explicit Sink(std::string* out) : out_(out) {}

  // For CR LF, the CR is written as LF and sets after_cr_, then the LF is swallowed and clears it.
  // CR CR LF gives two line ends, because the second CR is not an LF and is written as well.
  Status Put(char32_t cp) {
    if (cp == '\n' && after_cr_) {
      after_cr_ = false;
      return {};
    }
    after_cr_ = cp == '\r';
    if (after_cr_) cp = '\n';
    if (cp < 0x20 && cp != '\t' && cp != '\n') {
      return Fail("character " + CodePoint(cp) + " is not allowed in XML");
    }
    // Counted only once the character is accepted, so a failure names the line the character
    // stands on.
    if (cp == '\n') ++line_;
    AppendUtf8(cp, out_);
    return {};
  }

  Status Fail(const std::string& why) const { return AtLine(line_, why); }

 private:
  std::string* out_;
  std::size_t line_ = 1;
  bool after_cr_ = false;
};

Status PutUtf8(std::string_view bytes, Sink* sink) {
  for (std::size_t i = 0; i < bytes.size();) {
    char32_t cp = 0;
    const std::size_t n = Utf8Sequence(bytes, i, &cp);
    if (n == 0) return sink->Fail("invalid UTF-8 (is the encoding declared?)");
    if (Status put = sink->Put(cp); !put.ok()) return put;
    i += n;
  }
  return {};
}

Status PutLatin1(std::string_view bytes, Sink* sink) {
  for (const char c : bytes) {
    // The cast matters where char is signed: byte E9 must become U+00E9, not a huge value from
    // sign extension. Latin-1 bytes equal their code points, so no table is needed.
    if (Status put = sink->Put(static_cast<unsigned char>(c)); !put.ok()) return put;
  }
  return {};
}

Status PutUtf16(std::string_view bytes, bool big_endian, Sink* sink) {
  // unit() reads bytes i and i + 1, so an odd length would run past the end.
  if (bytes.size() % 2 != 0) return sink->Fail("odd number of bytes in UTF-16");
  const auto unit = [&](std::size_t i) {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    return static_cast<char32_t>(big_endian ? (a << 8 | b) : (b << 8 | a));
  };
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    char32_t cp = unit(i);
    if (cp >= 0xdc00 && cp <= 0xdfff) return sink->Fail("unpaired UTF-16 surrogate");
    if (cp >= 0xd800 && cp <= 0xdbff) {
      i += 2;
      // At the end of the input the low half counts as 0, which the next test refuses as unpaired.
      const char32_t low = i < bytes.size() ? unit(i) : 0;
      if (low < 0xdc00 || low > 0xdfff) return sink->Fail("unpaired UTF-16 surrogate");
      // Each half carries 10 bits. D83D DE00 gives 10000 + (3D << 10) + 200 = 1F600, all in hex.
      cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
    }
    if (Status put = sink->Put(cp); !put.ok()) return put;
  }
  return {};
}

// Checks UTF-8 text without CR that is used as it is: the common case, so
// ASCII goes by without decoding; the line is counted only for a message.
Status CheckUtf8(std::string_view bytes) {
  // A CR would be refused here as a control character, so the caller must send text containing one
  // through a Sink instead.
  for (std::size_t i = 0; i < bytes.size();) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if ((c >= 0x20 && c < 0x80) || c == '\n' || c == '\t') {
      ++i;
      continue;
    }
    char32_t cp = c;
    // Below 0x80 only refused control characters are left at this point; they take length 0 and
    // share the failure path, while cp still holds the byte for the message.
    const std::size_t n = c < 0x80 ? 0 : Utf8Sequence(bytes, i, &cp);
    if (n == 0) {
      return AtLine(LineAt(bytes, i), c < 0x80 ? "character " + CodePoint(cp) + " is not allowed in XML"
                                               : std::string("invalid UTF-8 (is the encoding declared?)"));
    }
    i += n;
  }
  return {};
}

Status Refuse(const std::string& why) { return AtLine(1, why); }

}  // namespace

// *storage and *text are set only on success. *text may point into either file or *storage, so
// both must outlive it.
Status DecodeXmlInput(std::string_view file, std::string* storage, std::string_view* text) {
  Encoding encoding = Encoding::kUtf8;
  std::string_view body = file;
  bool bom = false;
  const std::string_view head = file.substr(0, 4);
  // Comes before the UTF-16 test, because the little-endian UTF-32 mark begins with the UTF-16
  // one. The explicit length keeps the NUL bytes in the comparison.
  if (head == std::string_view("\xff\xfe\0\0", 4) || head == std::string_view("\0\0\xfe\xff", 4)) {
    return Refuse("UTF-32 is not supported");
  }
  if (file.substr(0, 3) == "\xef\xbb\xbf") {
    body.remove_prefix(3);
    bom = true;
  } else if (file.substr(0, 2) == "\xff\xfe" || file.substr(0, 2) == "\xfe\xff") {
    encoding = file[0] == '\xff' ? Encoding::kUtf16Le : Encoding::kUtf16Be;
    body.remove_prefix(2);
  } else if (head.find('\0') != std::string_view::npos) {
    return Refuse("UTF-16 without a byte order mark, or UTF-32: not supported");
  }

  std::string out;
  if (encoding == Encoding::kUtf16Le || encoding == Encoding::kUtf16Be) {
    out.reserve(body.size());
    Sink sink(&out);
    if (Status put = PutUtf16(body, encoding == Encoding::kUtf16Be, &sink); !put.ok()) return put;
    // Possible only after conversion, since the declaration is searched for as ASCII.
    const std::string_view declared = DeclaredEncoding(out);
    if (!declared.empty() && !SameName(declared, "UTF-16")) {
      return Refuse("the file is UTF-16 but declares encoding \"" + std::string(declared) + "\"");
    }
    // Swapped before *text is set: a view into the local string would dangle on return.
    storage->swap(out);
    *text = *storage;
    return {};
  }
  const std::string_view declared = DeclaredEncoding(body);
  // A byte order mark outranks the declaration, so a marked UTF-8 file declaring ISO-8859-1 falls
  // to the next branch and is refused.
  if (SameName(declared, "ISO-8859-1") && !bom) {
    encoding = Encoding::kLatin1;
  } else if (!declared.empty() && !SameName(declared, "UTF-8")) {
    if (bom) return Refuse("the file is UTF-8 but declares encoding \"" + std::string(declared) + "\"");
    if (SameName(declared, "UTF-16")) return Refuse("declares UTF-16 but has no byte order mark");
    return Refuse("encoding \"" + std::string(declared) +
                             "\" is not supported (only UTF-8, UTF-16 and ISO-8859-1)");
  }
  // UTF-8 without CR is used as it is, with no copy of a large file.
  if (encoding == Encoding::kUtf8 && body.find('\r') == std::string_view::npos) {
    if (Status checked = CheckUtf8(body); !checked.ok()) return checked;
    *text = body;
    return {};
  }
  // Only a first estimate: dropping CRs shortens UTF-8, while Latin-1 bytes from 80 up take two
  // bytes each.
  out.reserve(body.size());
  Sink sink(&out);
  if (Status put = encoding == Encoding::kLatin1 ? PutLatin1(body, &sink) : PutUtf8(body, &sink); !put.ok()) {
    return put;
  }
  storage->swap(out);
  *text = *storage;
  return {};
}

// Works in one pass, copying the run before each '&' and then the character it stands for. After a
// failure *out may hold a partial result.
Status ExpandReferences(std::string_view raw, std::string* out) {
  if (raw.find('&') == std::string_view::npos) {
    out->assign(raw);
    return {};
  }
  out->clear();
  out->reserve(raw.size());
  for (std::size_t i = 0; i < raw.size();) {
    const std::size_t amp = raw.find('&', i);
    out->append(raw.substr(i, amp == std::string_view::npos ? raw.npos : amp - i));
    if (amp == std::string_view::npos) break;
    const std::size_t semi = raw.find(';', amp);
    // Without a ';' the name serves only the message, so it is cut to 16 bytes instead of quoting
    // the rest of the text.
    const std::string_view name =
        raw.substr(amp + 1, semi == std::string_view::npos ? std::min<std::size_t>(raw.size() - amp - 1, 16)
                                                            : semi - amp - 1);
    const auto refuse = [name, semi] {
      const std::string reference = "&" + std::string(name) + (semi == std::string_view::npos ? "" : ";");
      return Status(-EIO, (name.starts_with('#') ? "bad character reference " : "undefined entity ") + reference);
    };
    if (semi == std::string_view::npos || name.empty()) return refuse();
    static constexpr std::pair<std::string_view, char> kPredefined[] = {
        {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"apos", '\''}, {"quot", '"'}};
    const auto* predefined = std::find_if(std::begin(kPredefined), std::end(kPredefined),
                                          [name](const auto& p) { return p.first == name; });
    if (predefined != std::end(kPredefined)) {
      *out += predefined->second;
    } else if (name.front() == '#' && name.size() > 1) {
      const bool hex = name[1] == 'x';
      const std::string_view digits = name.substr(hex ? 2 : 1);
      // Eight digits cannot overflow 32 bits: the largest values are FFFFFFFF in hex and 99999999
      // in decimal. XmlChar then judges the range.
      if (digits.empty() || digits.size() > 8) return refuse();
      char32_t cp = 0;
      for (const char c : digits) {
        const int v = c >= '0' && c <= '9'            ? c - '0'
                      : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                    : -1;
        if (v < 0) return refuse();
        // For &#x41; cp goes 4, then 4 * 16 + 1 = 65, the letter A.
        cp = cp * (hex ? 16 : 10) + static_cast<char32_t>(v);
      }
      if (!XmlChar(cp)) return refuse();
      AppendUtf8(cp, out);
    } else {
      return refuse();
    }
    // Goes on behind the ';' and never rescans what was written, so &amp;lt; gives the four
    // characters &lt; and not a '<'.
    i = semi + 1;
  }
  return {};
}

std::size_t LineAt(std::string_view text, std::size_t offset) {
  const std::string_view before = text.substr(0, offset);
  return 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
}

}  // namespace cfgtree
