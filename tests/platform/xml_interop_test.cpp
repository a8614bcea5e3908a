// The tree's XML files as other programs see them: every dump is accepted by
// xmllint (libxml2, namespace-aware) and Python's xml.etree and reads there
// as the same tree; hand-made files load to what Python reads, or are
// refused with a reason; files of earlier versions still load.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "awkward.hpp"
#include "core/xml_codec.hpp"
#include "sandbox.hpp"
#include "test_helpers.hpp"

namespace wto::test::platform {

using namespace ::cfgtree;  // the daemon's internals under test

namespace {

namespace sandbox = wto::sandbox;

// The cast matters where char is signed: 0xe9 would be widened to ffffffe9 and cut to "ff" by the
// three-byte buffer. With it the result is "e9", two digits and the closing NUL.
std::string Hex(std::string_view bytes) {
  std::string out;
  char byte[3];
  for (const char c : bytes) {
    std::snprintf(byte, sizeof byte, "%02x", static_cast<unsigned char>(c));
    out += byte;
  }
  return out;
}

// Writes a parent's line before those of its children, in child order, so comparing two flattened
// trees also compares sibling order. Names and texts may contain tabs and newlines, which would
// break the line format if they were not in hex.
void FlattenBelow(const Node& node, const std::string& path, std::string* out) {
  node.ForEachChild([&](const Node& child) {
    // The path is passed on unencoded and turned into hex only for output; otherwise each level
    // would encode its parents again.
    const std::string child_path = path + "/" + std::string(child.Name());
    *out += Hex(child_path) + "\t" + Hex(child.Text()) + "\n";
    FlattenBelow(child, child_path, out);
  });
}

// The tree in xml_reference.py's form: "hex(path)\thex(text)" lines.
std::string Flatten(const Tree& tree) {
  // The root is written here as "/" and passed on as an empty path, so its children become "/a"
  // and not "//a".
  std::string out = Hex("/") + "\t" + Hex(tree.Root().Text()) + "\n";
  FlattenBelow(tree.Root(), "", &out);
  return out;
}

using sandbox::ReadFile;
using sandbox::WriteFile;

// The output includes what the tool wrote to stderr, since both commands redirect it, so a failed
// check can print the tool's own complaint.
struct Tool {
  int code;
  std::string out;
};

Tool RunTool(const std::string& command) {
  int status = -1;
  // Run needs its own statement: braces are evaluated left to right, so calling it inside the
  // return would read status before it was set.
  std::string out = sandbox::Run(command, &status);
  return {sandbox::ExitCode(status), out};
}

// On success the output must be nothing but the reference lines, because the tests compare it
// whole with Flatten. The file name goes into the command unquoted, so it must not contain spaces
// or shell characters.
Tool PythonReads(const std::string& file) {
  return RunTool("python3 " XML_TEST_DIR "/xml_reference.py " + file + " 2>&1");
}

// With --noout xmllint does not print the document back, which leaves only its complaints in the
// output.
Tool XmllintReads(const std::string& file) { return RunTool("xmllint --noout " + file + " 2>&1"); }

// Returns null when the file is refused, with the reason in *error. The root element has to be
// <cfg>, as in the dumps these tests write.
std::unique_ptr<Tree> Load(std::string_view xml, std::string* error) {
  std::unique_ptr<Tree> tree;
  const Status status = ParseXml(xml, "cfg", &tree);
  *error = status.message();
  return status.ok() ? std::move(tree) : nullptr;
}

// One dump goes to three readers: xmllint must accept it, and Python and ParseXml must each give
// back the tree it was made from.
TEST(XmlInterop, DumpOfEveryAwkwardNameAndValueIsReadTheSameElsewhere) {
  Tree tree;
  AddAwkwardNodes(&tree);
  // The spaces at both ends would be lost if a reader or the dump trimmed the root's text.
  tree.Set("/", " root text ");
  const std::string file = "/run/awkward.xml";
  WriteFile(file, RenderXml(tree, "cfg"));

  const Tool lint = XmllintReads(file);
  EXPECT_EQ(lint.code, 0) << lint.out;
  const Tool python = PythonReads(file);
  // Stops the test here on failure, since the output would then be an error message and not a tree
  // to compare.
  ASSERT_EQ(python.code, 0) << python.out;
  EXPECT_EQ(python.out, Flatten(tree));

  std::string error;
  const auto back = Load(ReadFile(file), &error);
  ASSERT_NE(back, nullptr) << error;
  EXPECT_EQ(Flatten(*back), Flatten(tree));
}

TEST(XmlInterop, FileOfTheEarlierNameFormsReloadsToTheSameTree) {
  // Written before names with a colon or a non-character moved into the
  // `node` form: "<item:1>" and a raw U+FFFE in a name attribute.
  const std::string old = ReadFile(XML_TEST_DIR "/fixtures/dump-before-name-forms.xml");
  // Guards the fixture: if it were regenerated with today's names, the test would pass without
  // trying the old form.
  ASSERT_NE(old.find("<item:1>"), std::string::npos);
  Tree expected;
  AddAwkwardNodes(&expected, 1024);
  std::string error;
  const auto back = Load(old, &error);
  ASSERT_NE(back, nullptr) << error;
  EXPECT_EQ(Flatten(*back), Flatten(expected));
  EXPECT_EQ(back->NodeCount(), expected.NodeCount());
}

// The bytes are a std::string because the UTF-16 and UTF-32 cases contain NULs. The reason is
// matched as a substring, so a case can name just the part that matters, with or without the line
// number.
struct HandMade {
  const char* what;
  std::string bytes;
  const char* refused;  // nullptr: loads as Python reads it; else part of the reason
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// HandMade. Failures then show the case's label and not a dump of its bytes.
void PrintTo(const HandMade& file, std::ostream* out) { *out << file.what; }

// Each input byte becomes one 16-bit unit: "a" is 61 00 in little endian and 00 61 in big endian.
// The result starts with a byte order mark, so a caller that appends a second piece must cut that
// piece's first two bytes with substr(2).
std::string Utf16(std::string_view ascii, bool big_endian) {
  std::string out = big_endian ? "\xfe\xff" : "\xff\xfe";
  for (const char c : ascii) {
    // Latin-1 bytes of the test texts are code points below U+0100.
    out += big_endian ? std::string{'\0', c} : std::string{c, '\0'};
  }
  return out;
}

// Binary literals pass their length, or they would end at the first NUL. The surrogate pair case
// holds the units D83D DE00, which is U+1F600; the lone surrogate is DC00 with no high half before
// it. The odd length comes from one extra newline byte after 14 bytes of UTF-16. In the duplicate
// case <a/> and <node name="a"/> are two spellings of one name.
const std::vector<HandMade>& HandMadeFiles() {
  static const std::vector<HandMade> files = {
      {"space only text", "<cfg><a> </a><b>\n\t</b></cfg>", nullptr},
      {"indentation between elements", "<cfg>\n  <a>\n    <b>1</b>\n  </a>\n</cfg>\n", nullptr},
      {"ISO-8859-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<cfg><a>\xe9t\xe9</a></cfg>", nullptr},
      {"ISO-8859-1 in lower case", "<?xml version='1.0' encoding='iso-8859-1'?><cfg><a>\xff</a></cfg>", nullptr},
      {"UTF-8 declared", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><cfg><a>caf\xc3\xa9</a></cfg>", nullptr},
      {"UTF-8 with BOM", "\xef\xbb\xbf<cfg><a>x</a></cfg>", nullptr},
      {"UTF-16 LE with BOM", Utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?><cfg><a>\xe9</a></cfg>", false),
       nullptr},
      {"UTF-16 BE with BOM", Utf16("<cfg><a>x y</a></cfg>", true), nullptr},
      {"CR LF line ends", "<cfg>\r\n<a>x\r\ny\rz</a><b>&#13;</b></cfg>", nullptr},
      {"attribute whitespace", "<cfg><a value=\"x\ny\tz&#10;\"><b/></a></cfg>", nullptr},
      {"references", "<cfg><a>&lt;&gt;&amp;&apos;&quot;&#65;&#x42;&#x1F600;</a></cfg>", nullptr},
      {"CDATA and comment inside text", "<cfg><a>x<![CDATA[<&>]]><!-- c -->y</a></cfg>", nullptr},
      {"spaces around CDATA", "<cfg><a> <![CDATA[x]]> </a></cfg>", nullptr},
      {"spaces around a comment", "<cfg><a> <!-- c -->\t</a></cfg>", nullptr},
      {"DOCTYPE without declarations", "<!DOCTYPE cfg>\n<cfg><a>1</a></cfg>", nullptr},
      {"entity declared in DOCTYPE", "<!DOCTYPE cfg [<!ENTITY e \"x\">]>\n<cfg><a>&e;</a></cfg>", "declares entities"},
      {"attribute default in DOCTYPE", "<!DOCTYPE cfg [<!ATTLIST a value CDATA \"x\">]><cfg><a/></cfg>",
       "declares attribute lists"},
      {"undeclared entity", "<cfg>\n<a>&e;</a></cfg>", "line 2: undefined entity &e;"},
      {"bare ampersand", "<cfg><a>a & b</a></cfg>", "undefined entity"},
      {"reference to a control character", "<cfg><a>&#1;</a></cfg>", "bad character reference &#1;"},
      {"other encoding", "<?xml version=\"1.0\" encoding=\"windows-1252\"?><cfg/>",
       "line 1: encoding \"windows-1252\" is not supported (only UTF-8, UTF-16 and ISO-8859-1)"},
      {"UTF-16 without BOM", std::string("<\0c\0f\0g\0/\0>\0", 12), "without a byte order mark"},
      {"UTF-16 declared without BOM", "<?xml version=\"1.0\" encoding=\"UTF-16\"?><cfg/>",
       "line 1: declares UTF-16 but has no byte order mark"},
      {"UTF-16 of odd length", Utf16("<cfg/>", false) + "\n", "odd number of bytes in UTF-16"},
      {"UTF-16 lone surrogate", Utf16("<cfg>", true) + std::string("\xdc\x00", 2) + Utf16("</cfg>", true).substr(2),
       "line 1: unpaired UTF-16 surrogate"},
      {"UTF-16 surrogate pair",
       Utf16("<cfg><a>", false) + std::string("\x3d\xd8\x00\xde", 4) + Utf16("</a></cfg>", false).substr(2), nullptr},
      {"UTF-32", std::string("\xff\xfe\0\0<\0\0\0", 8), "UTF-32 is not supported"},
      {"BOM against declaration", "\xef\xbb\xbf<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><cfg/>",
       "the file is UTF-8 but declares encoding \"ISO-8859-1\""},
      {"undeclared Latin-1 bytes", "<cfg>\n\n<a>\xe9</a></cfg>", "line 3: invalid UTF-8"},
      {"raw control character", "<cfg><a>\x01</a></cfg>", "character U+0001 is not allowed"},
      {"mismatched tag", "<cfg>\n<a>\n</b>\n</cfg>", "line 3: mismatched tag"},
      {"text after the root", "<cfg/>\njunk", "text outside the root element"},
      {"text before the root", "junk\n<cfg/>", "line 1: text outside the root element"},
      {"CDATA after the root", "<cfg/><![CDATA[ ]]>", "line 1: text outside the root element"},
      {"no root element", "<!-- nothing -->", "root element is not <cfg>"},
      {"duplicate name", "<cfg>\n<a/>\n<node name=\"a\"/></cfg>", "line 3: duplicate sibling name \"a\""},
      {"dot dot name", "<cfg><node name=\"..\"/></cfg>", "invalid node name"},
  };
  return files;
}

class XmlHandMade : public ::testing::TestWithParam<HandMade> {};

// For files that load, the table holds no expected tree: Python's reading of the same bytes is the
// expectation.
TEST_P(XmlHandMade, LoadsAsPythonReadsItOrIsRefusedWithAReason) {
  const HandMade& file = GetParam();
  std::string error;
  const auto tree = Load(file.bytes, &error);
  // A refused file is not shown to Python, whose answer may differ: it expands an entity declared
  // in the DOCTYPE, for example, which ParseXml turns down.
  if (file.refused != nullptr) {
    EXPECT_EQ(tree, nullptr);
    EXPECT_NE(error.find(file.refused), std::string::npos) << error;
    return;
  }
  ASSERT_NE(tree, nullptr) << error;
  const std::string name = "/run/hand-made.xml";
  WriteFile(name, file.bytes);
  const Tool python = PythonReads(name);
  ASSERT_EQ(python.code, 0) << python.out;
  EXPECT_EQ(Flatten(*tree), python.out);
}

INSTANTIATE_TEST_SUITE_P(Files, XmlHandMade, ::testing::ValuesIn(HandMadeFiles()), wto::sandbox::TestName<HandMade>);

}  // namespace
}  // namespace wto::test::platform
