// XML files of the tree: exact format, round trips of awkward values and
// names, determinism, and rejection of bad documents.
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "awkward.hpp"
#include "core/base64.hpp"
#include "core/xml_codec.hpp"
#include "core/xml_input.hpp"
#include "test_helpers.hpp"

namespace wto::test::platform {

using namespace ::cfgtree;  // the daemon's internals under test

namespace {

// A null return stands for a refusal of any kind; a caller that wants to print why passes error,
// which receives the status message on success too.
std::unique_ptr<Tree> Parse(const std::string& xml, std::string* error = nullptr) {
  std::unique_ptr<Tree> tree;
  const Status status = ParseXml(xml, "cfg", &tree);
  if (error != nullptr) *error = status.message();
  return status.ok() ? std::move(tree) : nullptr;
}

// A path that is not there reads as a marker instead of an empty string, so a node lost in a round
// trip cannot pass for one whose text is empty.
std::string Text(const Tree& tree, std::string_view path) {
  std::string_view text;
  return tree.Get(path, &text) == 0 ? std::string(text) : "<missing>";
}

TEST(XmlFormat, ExactDocument) {
  Tree tree;
  tree.Set("/wto/item:1/name", "bob");
  tree.Set("/wto/item:1/wto_ip", "10.0.0.1");
  // The node already has a child, so its text can no longer be plain element content: it is
  // rendered as a value attribute, with the less-than sign escaped.
  tree.Set("/wto", "a<b");
  // Two escapes at once. A tag cannot start with a digit, so the name moves to the name attribute
  // of a node element. An XML parser turns a bare carriage return into a newline, so the value
  // goes out as base64: bytes 78 0d 79 give eA15.
  tree.Set("/1st", "x\ry");
  tree.Set("/empty", "");
  tree.Set("/spaces", " \t\n ");
  tree.Set("/spaced/c", "");
  tree.Set("/spaced", "  ");
  // Children come out in the order they were first set, not sorted: 1st follows wto. White space
  // is kept as it stands, while an empty text leaves a self-closing element.
  EXPECT_EQ(RenderXml(tree, "cfg"),
            "<?xml version=\"1.0\"?>\n"
            "<cfg>\n"
            "  <wto value=\"a&lt;b\">\n"
            "    <node name=\"item:1\">\n"
            "      <name>bob</name>\n"
            "      <wto_ip>10.0.0.1</wto_ip>\n"
            "    </node>\n"
            "  </wto>\n"
            "  <node name=\"1st\" encoding=\"base64\">eA15</node>\n"
            "  <empty />\n"
            "  <spaces> \t\n </spaces>\n"
            "  <spaced value=\"  \">\n"
            "    <c />\n"
            "  </spaced>\n"
            "</cfg>\n");
}

TEST(XmlRoundTrip, AwkwardValuesAsLeafAndInnerText) {
  Tree tree;
  const auto& values = AwkwardValues();
  for (std::size_t i = 0; i < values.size(); ++i) {
    ASSERT_EQ(tree.Set("/leaf/v" + std::to_string(i), values[i].value), 0);
    ASSERT_EQ(tree.Set("/inner/v" + std::to_string(i), values[i].value), 0);
    // The child makes this node an inner one, so its text travels in the attribute form; the same
    // value under /leaf travels as element content.
    ASSERT_EQ(tree.Set("/inner/v" + std::to_string(i) + "/child", "c"), 0);
  }
  std::string error;
  const auto back = Parse(RenderXml(tree, "cfg"), &error);
  ASSERT_NE(back, nullptr) << error;
  // The loop below reads neither the child nodes nor stray extras, so only the count would show a
  // node that was dropped or added.
  EXPECT_EQ(back->NodeCount(), tree.NodeCount());
  for (std::size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(Text(*back, "/leaf/v" + std::to_string(i)), values[i].value) << values[i].what << " (leaf)";
    EXPECT_EQ(Text(*back, "/inner/v" + std::to_string(i)), values[i].value) << values[i].what << " (inner)";
  }
}

TEST(XmlRoundTrip, RootTextAsLeafAndInner) {
  // The root is tried once as a leaf and once with a child, since its text is carried differently
  // in the two cases. The space in front and the tab at the end would show any trimming.
  for (const bool with_child : {false, true}) {
    Tree tree;
    tree.Set("/", " root text\t");
    if (with_child) tree.Set("/c", "x");
    const auto back = Parse(RenderXml(tree, "cfg"));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(Text(*back, "/"), " root text\t") << with_child;
  }
}

TEST(XmlRoundTrip, AwkwardNamesKeepNameAndOrder) {
  const std::vector<std::string>& names = AwkwardNames();
  Tree tree;
  // Each value repeats its own name, so two nodes whose names got swapped would show up as wrong
  // values.
  for (const auto& name : names) ASSERT_EQ(tree.Set("/p/" + name, "v:" + name), 0);
  std::string error;
  const auto back = Parse(RenderXml(tree, "cfg"), &error);
  ASSERT_NE(back, nullptr) << error;
  // A vector rather than a set, so the comparison also catches a changed order or a repeated name.
  std::vector<std::string> order;
  back->Root().Find("p")->ForEachChild([&](const Node& c) { order.emplace_back(c.Name()); });
  EXPECT_EQ(order, names);
  for (const auto& name : names) EXPECT_EQ(Text(*back, "/p/" + name), "v:" + name) << name;
}

TEST(XmlFormat, DeterministicAndAFixedPoint) {
  Tree tree;
  for (const auto& v : AwkwardValues()) {
    if (v.value.size() < 100) tree.Set(std::string("/n/") + v.what, v.value);  // short failure output
  }
  const std::string first = RenderXml(tree, "cfg");
  EXPECT_EQ(RenderXml(tree, "cfg"), first);
  const auto back = Parse(first);
  ASSERT_NE(back, nullptr);
  // Rendering the parsed copy must give the same bytes, so loading a file and saving it unchanged
  // does not alter it.
  EXPECT_EQ(RenderXml(*back, "cfg"), first);
}

TEST(XmlFormat, SafeNames) {
  // Near misses of the rules: a digit is fine after the first character, and xm and xnl stop short
  // of the reserved prefix xml, which is refused in any mix of cases.
  for (const char* ok : {"a", "Z9", "_x", "a.b-c_d", "xm", "xnl"}) EXPECT_TRUE(SafeXmlName(ok)) << ok;
  // A colon is a namespace prefix to most parsers: "item:1" would be refused.
  for (const char* bad : {"", "1a", "-a", ".a", "a b", "xml", "XmLx", "caf\xc3\xa9", "a/b", "a\"b", ":x", "a:b",
                          "item:1", "\xef\xbf\xbe"})
    EXPECT_FALSE(SafeXmlName(bad)) << bad;
  // Being unfit as a tag does not by itself call for base64: these names can stand as they are in
  // a name attribute. The last one is U+FFFD, one code point below the first name that does need
  // it.
  for (const char* plain : {"a b", "caf\xc3\xa9", "item:1", "\xef\xbf\xbd"}) EXPECT_FALSE(NeedsBase64Name(plain));
  // All of these contain Unicode noncharacters, written in UTF-8.
  for (const char* odd : {"\xef\xbf\xbe", "a\xef\xbf\xbf", "\xef\xb7\x90", "\xf0\x9f\xbf\xbe"})
    EXPECT_TRUE(NeedsBase64Name(odd)) << odd;
}

TEST(XmlParse, AcceptsHandWrittenForms) {
  const auto tree = Parse(
      "<cfg>\n"
      "  <!-- comment -->\n"
      "  <node><x>1</x></node>\n"
      "  <c><![CDATA[<raw>]]></c>\n"
      "  <b encoding=\"base64\">\n    aGVs\n    bG8=\n  </b>\n"
      "  <leaf value=\"attr\"/>\n"
      "</cfg>\n");
  ASSERT_NE(tree, nullptr);
  // Without a name attribute, node is an ordinary element and its own tag becomes part of the
  // path.
  EXPECT_EQ(Text(*tree, "/node/x"), "1");
  EXPECT_EQ(Text(*tree, "/c"), "<raw>");
  // White space within base64 content is skipped: aGVs and bG8= join to aGVsbG8=, which is hello.
  EXPECT_EQ(Text(*tree, "/b"), "hello");
  EXPECT_EQ(Text(*tree, "/leaf"), "attr");
  // The five are node, node/x, c, b and leaf. The root is not counted, and the comment and the
  // indentation make no nodes.
  EXPECT_EQ(tree->NodeCount(), 5u);
}

struct BadDocument {
  const char* what;
  std::string xml;
};

class XmlBadDocument : public ::testing::TestWithParam<BadDocument> {};

TEST_P(XmlBadDocument, IsRejectedAndLeavesOutputAlone) {
  // The output starts out holding a tree, so a failed parse that cleared or replaced it would
  // change the pointer compared below.
  auto keep = std::make_unique<Tree>();
  Tree* before = keep.get();
  const Status status = ParseXml(GetParam().xml, "cfg", &keep);
  EXPECT_EQ(status.code(), -EIO);
  EXPECT_EQ(keep.get(), before);
  EXPECT_FALSE(status.message().empty());
}

std::string TooDeep() {
  std::string xml = "<cfg>";
  // One level more than the 256 that DepthLimitItselfIsFine accepts.
  for (int i = 0; i < 257; ++i) xml += "<d>";
  for (int i = 0; i < 257; ++i) xml += "</d>";
  return xml + "</cfg>";
}

// The two duplicate rows reach the same clash by different routes: the second spells the name a
// through a node element. Text beside a child element is refused because an inner node's text
// belongs in the value attribute, and a value attribute beside content would give one node two
// texts.
INSTANTIATE_TEST_SUITE_P(
    Cases, XmlBadDocument,
    ::testing::Values(BadDocument{"empty file", ""},
                      BadDocument{"not XML", "hello"},
                      BadDocument{"unclosed", "<cfg><a>"},
                      BadDocument{"wrong root", "<other><a>1</a></other>"},
                      BadDocument{"two roots", "<cfg/><cfg/>"},
                      BadDocument{"duplicate siblings", "<cfg><a>1</a><a>2</a></cfg>"},
                      BadDocument{"duplicate through node", "<cfg><a>1</a><node name=\"a\">2</node></cfg>"},
                      BadDocument{"control byte in name", "<cfg><node name=\"a&#1;b\">1</node></cfg>"},
                      BadDocument{"slash in name", "<cfg><node name=\"a/b\">1</node></cfg>"},
                      BadDocument{"empty name", "<cfg><node name=\"\">1</node></cfg>"},
                      BadDocument{"name on plain element", "<cfg><a name=\"b\">1</a></cfg>"},
                      BadDocument{"bad base64", "<cfg><a encoding=\"base64\">!!!!</a></cfg>"},
                      BadDocument{"unknown encoding", "<cfg><a encoding=\"hex\">41</a></cfg>"},
                      BadDocument{"unknown attribute", "<cfg><a color=\"red\">1</a></cfg>"},
                      BadDocument{"mixed content", "<cfg><a>text<b>1</b></a></cfg>"},
                      BadDocument{"value and content", "<cfg><a value=\"x\">y</a></cfg>"},
                      BadDocument{"too deep", TooDeep()}),
    wto::sandbox::TestName<BadDocument>);

TEST(XmlParse, DepthLimitItselfIsFine) {
  std::string xml = "<cfg>";
  for (int i = 0; i < 256; ++i) xml += "<d>";
  // The innermost element carries text, so the deepest level is tried with content and not just as
  // an empty element.
  xml += "tip";
  for (int i = 0; i < 256; ++i) xml += "</d>";
  xml += "</cfg>";
  const auto tree = Parse(xml);
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(tree->NodeCount(), 256u);
}

// ExpandReferences on its own: the text it makes, or -EIO and a message that
// names the reference as the file has it (cut after 16 bytes without ';').
TEST(XmlReferences, ExpandedOrRefusedByName) {
  struct Case {
    const char* raw;
    const char* expanded;  // nullptr: refused with `message`
    const char* message;
  };
  // The third row is refused for its capital X alone, although the two references before it are
  // good. D800 is a surrogate and 123456789 lies above the last code point, 10FFFF hexadecimal. In
  // the final row the ampersand is followed by the letters a to p, sixteen bytes, and the rest is
  // cut; in "a & b" the text ends before that.
  const Case cases[] = {
      {"plain", "plain", nullptr},
      {"&lt;&gt;&amp;&apos;&quot;", "<>&'\"", nullptr},
      {"a&#65;b&#x42;&#X43;", nullptr, "bad character reference &#X43;"},
      {"&#x1F600;", "\xf0\x9f\x98\x80", nullptr},
      {"x&e;y", nullptr, "undefined entity &e;"},
      {"a & b", nullptr, "undefined entity & b"},
      {"&;", nullptr, "undefined entity &;"},
      {"&#;", nullptr, "bad character reference &#;"},
      {"&#x;", nullptr, "bad character reference &#x;"},
      {"&#0;", nullptr, "bad character reference &#0;"},
      {"&#xD800;", nullptr, "bad character reference &#xD800;"},
      {"&#123456789;", nullptr, "bad character reference &#123456789;"},
      {"&#12a;", nullptr, "bad character reference &#12a;"},
      {"&abcdefghijklmnopqrstuvwxyz", nullptr, "undefined entity &abcdefghijklmnop"},
  };
  for (const Case& c : cases) {
    // The old text must be replaced, not appended to, when expansion succeeds. What a refusal
    // leaves here is not checked.
    std::string out = "old";
    const Status status = ExpandReferences(c.raw, &out);
    if (c.expanded != nullptr) {
      EXPECT_TRUE(status.ok()) << c.raw << ": " << status.message();
      EXPECT_EQ(out, c.expanded) << c.raw;
    } else {
      EXPECT_EQ(status.code(), -EIO) << c.raw;
      EXPECT_EQ(status.message(), c.message) << c.raw;
    }
  }
}

TEST(Base64, KnownVectors) {
  // Lengths from zero to six bytes cover every padding twice. The last input needs an explicit
  // length, as its leading zero byte would otherwise end the string at once.
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {std::string("\0\xff\x80", 3), "AP+A"},
  };
  for (const auto& [plain, coded] : vectors) {
    EXPECT_EQ(Base64Encode(plain), coded);
    std::string back;
    EXPECT_TRUE(Base64Decode(coded, &back)) << coded;
    EXPECT_EQ(back, plain) << coded;
  }
}

TEST(Base64, RejectsMalformed) {
  // Leftover bits under the padding must be zero, so each value has one spelling: in Zg== the g is
  // 100000 and its low four bits are unused, while the h of Zh== is 100001 and is refused. Zm9=
  // fails likewise. The others have a broken length, a foreign character or padding out of place.
  for (const char* bad : {"Zg=", "Z===", "Zm9", "Zh==", "Zm9=", "Zm9v!", "Zg==Zg==", "=Zg=", "Zm=9"}) {
    std::string out = "untouched";
    EXPECT_FALSE(Base64Decode(bad, &out)) << bad;
    EXPECT_EQ(out, "untouched");
  }
}

// What reload counts before parsing: a document of a tree's shape passes
// however it is commented; one whose pieces no tree holds is refused.
struct CountedDocument {
  const char* what;
  std::string xml;
  int code;
};

std::string Times(int n, const std::string& unit) {
  std::string s;
  for (int i = 0; i < n; ++i) s += unit;
  return s;
}

std::string Elements(int n, const std::string& before_each, const std::string& inside) {
  std::string xml = "<?xml version=\"1.0\"?>\n<cfg>\n";
  // The running number keeps sibling names distinct; repeated ones would be refused as duplicates,
  // whatever the counting does.
  for (int i = 0; i < n; ++i) xml += before_each + "  <a" + std::to_string(i) + ">" + inside + "</a" + std::to_string(i) + ">\n";
  return xml + "</cfg>\n";
}

class XmlCounted : public ::testing::TestWithParam<CountedDocument> {};

TEST_P(XmlCounted, IsReadOrRefusedBeforeParsing) {
  std::unique_ptr<Tree> tree;
  const Status status = ParseXml(GetParam().xml, "cfg", &tree);
  EXPECT_EQ(status.code(), GetParam().code) << status.message();
}

// One comment per element is accepted even at 100000 elements, though inside an element it splits
// the text in two. A hundred pieces in each of 10000 elements make a million for only 10000 nodes,
// and that is refused. The code is -EFBIG, distinct from the -EIO of a malformed document.
INSTANTIATE_TEST_SUITE_P(
    Cases, XmlCounted,
    ::testing::Values(CountedDocument{"a comment before every element", Elements(100000, "  <!-- c -->\n", "v"), 0},
                      CountedDocument{"a comment inside every element", Elements(100000, "", "v<!-- c -->w"), 0},
                      CountedDocument{"text split a hundred times in every element",
                                      Elements(10000, "", Times(100, "v<?p?>")), -EFBIG},
                      CountedDocument{"CDATA pieces past the spare ones", Elements(1, "", Times(200000, "<![CDATA[v]]>")),
                                      -EFBIG},
                      CountedDocument{"a value and encoding on every element",
                                      "<cfg>" + [] {
                                        std::string s;
                                        // The child forces the text into a value attribute and
                                        // base64 adds the encoding attribute, so each element has
                                        // two attributes, which the count must still allow. The
                                        // value dg== stands for v.
                                        for (int i = 0; i < 1000; ++i) s += "<n" + std::to_string(i) + " value='dg==' encoding='base64'><c/></n" + std::to_string(i) + ">";
                                        return s;
                                      }() + "</cfg>",
                                      0}),
    wto::sandbox::TestName<CountedDocument>);

}  // namespace
}  // namespace wto::test::platform
