// The tree model: paths, get/set/del, child order and index, limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "cfgtree/status.hpp"
#include "core/path.hpp"
#include "core/tree.hpp"
#include "test_helpers.hpp"

namespace wto::test::platform {

using namespace ::cfgtree;  // the daemon's internals under test

namespace {

// A failed Get becomes the code in angle brackets, for example "<-2>" for -ENOENT on Linux, so one
// string comparison tells a missing node from a node with empty text. The view is copied into a
// string, so the result does not depend on later changes to the tree.
std::string Text(const Tree& tree, std::string_view path) {
  std::string_view text;
  const int rc = tree.Get(path, &text);
  return rc == 0 ? std::string(text) : "<" + std::to_string(rc) + ">";
}

// Copies the names in the order ForEachChild visits them, so the order tests can compare against a
// plain vector and keep the result across later deletes.
std::vector<std::string> ChildNames(const Node& node) {
  std::vector<std::string> names;
  node.ForEachChild([&](const Node& c) { names.emplace_back(c.Name()); });
  return names;
}

// Deep(3) is "/d/d/d". Deep(256) is the deepest path the tree takes and Deep(257) the first it
// refuses. Deep(0) would be the empty path, which is an error and not the root.
std::string Deep(std::size_t depth) {
  std::string path;
  for (std::size_t i = 0; i < depth; ++i) path += "/d";
  return path;
}

// The failure shape the core's callers pass on: -errno, and "what: reason".
TEST(Status, FromCodeAndFromErrnoCarryTheNegativeErrno) {
  // FromCode takes the positive errno value and stores it negated; the reason after the colon is
  // strerror's text for the positive value.
  const Status code = Status::FromCode(EMFILE, "event loop");
  EXPECT_FALSE(code.ok());
  EXPECT_EQ(code.code(), -EMFILE);
  EXPECT_EQ(code.message(), std::string("event loop: ") + std::strerror(EMFILE));
  // FromErrno takes its code from the global errno, so nothing that could change errno may come
  // between this assignment and the call.
  errno = ENOENT;
  const Status from_errno = Status::FromErrno("open x");
  EXPECT_EQ(from_errno.code(), -ENOENT);
  EXPECT_EQ(from_errno.message(), std::string("open x: ") + std::strerror(ENOENT));
  EXPECT_TRUE(Status().ok());
  EXPECT_EQ(Status().code(), 0);
}

// The leading slash and one trailing slash are optional, and a colon is an ordinary character in a
// name. All four spellings must reach the same node for reading and for writing.
TEST(TreePath, SpellingsOfOneNode) {
  Tree tree;
  ASSERT_EQ(tree.Set("/wto/item:1/name", "bob"), 0);
  for (const char* spelling : {"/wto/item:1/name", "wto/item:1/name", "/wto/item:1/name/", "wto/item:1/name/"}) {
    EXPECT_EQ(Text(tree, spelling), "bob") << spelling;
  }
  // The three nodes are wto, item:1 and name; the root is not counted.
  EXPECT_EQ(tree.NodeCount(), 3u);
  ASSERT_EQ(tree.Set("wto/item:1/name/", "alice"), 0);
  EXPECT_EQ(tree.NodeCount(), 3u) << "a respelled path must not create a second node";
  EXPECT_EQ(Text(tree, "/wto/item:1/name"), "alice");
}

// The root exists in an empty tree and reads as empty text. It can hold text like other nodes, yet
// NodeCount stays 0 because it counts only what is below the root.
TEST(TreePath, RootIsSlashAlone) {
  Tree tree;
  EXPECT_EQ(Text(tree, "/"), "");
  ASSERT_EQ(tree.Set("/", "top"), 0);
  EXPECT_EQ(Text(tree, "/"), "top");
  EXPECT_EQ(tree.NodeCount(), 0u);
}

// PathProblem returns nullptr for a good path and otherwise the exact reason. The length and depth
// cases are one past their limits: 256 bytes in a segment and 257 levels.
TEST(TreePath, ProblemNamesWhatIsWrong) {
  const std::pair<std::string, const char*> cases[] = {
      {"", "empty path"},
      {"//", "empty segment"},
      {"/a//b", "empty segment"},
      {"/a/./b", "segment \".\" or \"..\""},
      {"..", "segment \".\" or \"..\""},
      {"/a/" + std::string(256, 's'), "segment longer than 255 bytes"},
      {"/a\tb", "control character in a segment"},
      {"/a/\xff", "segment not valid UTF-8"},
      {Deep(257), "deeper than 256 levels"},
  };
  for (const auto& [path, why] : cases) {
    const char* problem = PathProblem(path);
    ASSERT_NE(problem, nullptr) << path;
    EXPECT_STREQ(problem, why) << path;
  }
  // 99 is a depth none of these paths has, so reading 0 afterwards proves that the call wrote the
  // result even for the root.
  std::size_t depth = 99;
  EXPECT_EQ(PathProblem("/", &depth), nullptr);
  EXPECT_EQ(depth, 0u);
  EXPECT_EQ(PathProblem("wto", &depth), nullptr) << "libwto deletes \"wto\"";
  EXPECT_EQ(depth, 1u);
  // The segments are "a", ".b" and "..c", so the depth is 3: the trailing slash adds no level, and
  // only a segment that is exactly "." or ".." is refused.
  EXPECT_EQ(PathProblem("/a/.b/..c/", &depth), nullptr) << "dots inside a name are fine";
  EXPECT_EQ(depth, 3u);
}

// The path is a std::string and not a C string because one case has a NUL byte in the middle,
// which would otherwise end the path early.
struct BadPath {
  const char* what;
  std::string path;
};

class TreeBadPath : public ::testing::TestWithParam<BadPath> {};

// Del returns 0 for a well-formed path that leads nowhere, so -EINVAL here shows that the path is
// checked before any lookup. The node /keep is the control: the count of 1 and its text "x" would
// change if a refused call had touched the tree.
TEST_P(TreeBadPath, RejectedByEveryOpAndCreatesNothing) {
  Tree tree;
  ASSERT_EQ(tree.Set("/keep", "x"), 0);
  std::string_view text;
  EXPECT_EQ(tree.Get(GetParam().path, &text), -EINVAL);
  EXPECT_EQ(tree.Set(GetParam().path, "v"), -EINVAL);
  EXPECT_EQ(tree.Del(GetParam().path), -EINVAL);
  EXPECT_EQ(tree.NodeCount(), 1u) << "a rejected set must not leave parents behind";
  EXPECT_EQ(Text(tree, "/keep"), "x");
}

// The NUL case passes its length, 6, so the string does not stop at the NUL. The control byte case
// is joined from two literals because "\x01c" would be read as one longer hex escape. Among the
// UTF-8 cases, c0 af is an overlong "/", ed a0 80 encodes the surrogate U+D800, and f4 90 80 80
// encodes U+110000, one past the last code point.
INSTANTIATE_TEST_SUITE_P(
    Cases, TreeBadPath,
    ::testing::Values(BadPath{"segment of 256 bytes", "/a/" + std::string(256, 's')},
                      BadPath{"control byte", std::string("/a/b\x01") + "c"},
                      BadPath{"tab", "/a/b\tc"},
                      BadPath{"DEL byte", "/a/b\x7f"},
                      BadPath{"NUL byte", std::string("/a/b\0c", 6)},
                      BadPath{"invalid UTF-8", "/a/\xff"},
                      BadPath{"truncated UTF-8", "/a/\xe2\x82"},
                      BadPath{"overlong UTF-8", "/a/\xc0\xaf"},
                      BadPath{"surrogate", "/a/\xed\xa0\x80"},
                      BadPath{"past U+10FFFF", "/a/\xf4\x90\x80\x80"},
                      BadPath{"depth 257", Deep(257)},
                      BadPath{"empty path", ""},
                      BadPath{"two slashes", "//"},
                      BadPath{"three slashes", "///"},
                      BadPath{"leading empty segment", "//a"},
                      BadPath{"inner empty segment", "/a//b"},
                      BadPath{"trailing empty segment", "/a//"},
                      BadPath{"dot", "."},
                      BadPath{"dot dot", ".."},
                      BadPath{"dot segment", "/a/./b"},
                      BadPath{"dot dot segment", "/a/../b"},
                      BadPath{"trailing dot dot", "/keep/.."}),
    wto::sandbox::TestName<BadPath>);

// Counterpart of the refused paths: 255 bytes in a segment and 256 levels still work, as do
// multi-byte characters and a space inside a name.
TEST(TreePath, LimitsThemselvesAreFine) {
  Tree tree;
  const std::string longest = "/" + std::string(255, 'n');
  EXPECT_EQ(tree.Set(longest, "1"), 0);
  EXPECT_EQ(tree.Set(Deep(256), "2"), 0);
  EXPECT_EQ(tree.Set("/caf\xc3\xa9/\xf0\x9f\x98\x80/sp ace", "3"), 0);
  EXPECT_EQ(Text(tree, longest), "1");
  EXPECT_EQ(Text(tree, Deep(256)), "2");
  EXPECT_EQ(Text(tree, "caf\xc3\xa9/\xf0\x9f\x98\x80/sp ace"), "3");
}

// Missing parents appear with empty text, which differs from not existing: /a reads as "", while
// /a/x and /a/b/c/d, a path below a leaf, give -ENOENT.
TEST(TreeOps, SetCreatesParentsThatReadAsEmptyText) {
  Tree tree;
  ASSERT_EQ(tree.Set("/a/b/c", "leaf"), 0);
  EXPECT_EQ(tree.NodeCount(), 3u);
  EXPECT_EQ(Text(tree, "/a"), "");
  EXPECT_EQ(Text(tree, "/a/b"), "");
  EXPECT_EQ(Text(tree, "/a/b/c"), "leaf");
  EXPECT_EQ(Text(tree, "/a/x"), "<" + std::to_string(-ENOENT) + ">");
  EXPECT_EQ(Text(tree, "/a/b/c/d"), "<" + std::to_string(-ENOENT) + ">");
  ASSERT_EQ(tree.Set("/a", "inner"), 0);
  EXPECT_EQ(Text(tree, "/a"), "inner");
  EXPECT_EQ(Text(tree, "/a/b/c"), "leaf") << "setting an inner node's text keeps its children";
}

// The rules for names do not apply to texts: NUL, 0xff and a newline are stored as they are. The
// first value is longer than its replacement, so a leftover tail would show. Setting "" empties
// the text but keeps the node, or Text would return the error form.
TEST(TreeOps, SetReplacesTextWithAnyBytes) {
  Tree tree;
  const std::string binary("a\0b\xff\n", 5);
  ASSERT_EQ(tree.Set("/v", "first value that is rather long"), 0);
  ASSERT_EQ(tree.Set("/v", binary), 0);
  EXPECT_EQ(Text(tree, "/v"), binary);
  ASSERT_EQ(tree.Set("/v", ""), 0);
  EXPECT_EQ(Text(tree, "/v"), "");
}

// The six nodes are wto, item:1 with its name and wto_ip, and item:2 with its name. Deleting
// item:1 takes three of them. Deleting it again still returns 0, so a caller need not check first
// whether a node exists.
TEST(TreeOps, DelRemovesSubtreeAndIsFineWhenNothingIsThere) {
  Tree tree;
  ASSERT_EQ(tree.Set("/wto/item:1/name", "a"), 0);
  ASSERT_EQ(tree.Set("/wto/item:1/wto_ip", "b"), 0);
  ASSERT_EQ(tree.Set("/wto/item:2/name", "c"), 0);
  ASSERT_EQ(tree.NodeCount(), 6u);
  EXPECT_EQ(tree.Del("/wto/item:1"), 0);
  EXPECT_EQ(tree.NodeCount(), 3u);
  EXPECT_EQ(Text(tree, "/wto/item:1/name"), "<" + std::to_string(-ENOENT) + ">");
  EXPECT_EQ(Text(tree, "/wto/item:2/name"), "c");
  EXPECT_EQ(tree.Del("/wto/item:1"), 0);
  EXPECT_EQ(tree.Del("/no/such/path"), 0);
  EXPECT_EQ(tree.NodeCount(), 3u);
}

// The root itself cannot go away: deleting "/" drops its children and its text, and the tree takes
// new nodes afterwards.
TEST(TreeOps, DelOfRootClearsEverything) {
  Tree tree;
  ASSERT_EQ(tree.Set("/", "top"), 0);
  ASSERT_EQ(tree.Set("/a/b", "x"), 0);
  ASSERT_EQ(tree.Set("/c", "y"), 0);
  EXPECT_EQ(tree.Del("/"), 0);
  EXPECT_EQ(tree.NodeCount(), 0u);
  EXPECT_FALSE(tree.Root().HasChildren());
  EXPECT_EQ(Text(tree, "/"), "");
  ASSERT_EQ(tree.Set("/a", "again"), 0);
  EXPECT_EQ(Text(tree, "/a"), "again");
}

TEST(TreeOrder, ChildrenKeepFirstCreationOrder) {
  Tree tree;
  for (const char* name : {"zeta", "alpha", "mid"}) ASSERT_EQ(tree.Set(std::string("/p/") + name, "v"), 0);
  ASSERT_EQ(tree.Set("/p/alpha", "changed"), 0);  // not a new creation
  // This pointer is used again after children of /p are deleted and added, which works because /p
  // itself stays in the tree.
  const Node* p = tree.Root().Find("p");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(ChildNames(*p), (std::vector<std::string>{"zeta", "alpha", "mid"}));
  // A delete forgets the child's place, so zeta, once first, comes back last.
  ASSERT_EQ(tree.Del("/p/zeta"), 0);
  ASSERT_EQ(tree.Set("/p/zeta", "back"), 0);
  EXPECT_EQ(ChildNames(*p), (std::vector<std::string>{"alpha", "mid", "zeta"}));
}

// Many siblings go through the hash index and the hole squeezing: compare
// against a model through inserts and removals in a scrambled order.
TEST(TreeOrder, ManySiblingsMatchModelThroughRemovals) {
  Tree tree;
  std::vector<std::string> model;  // names in creation order
  const auto name = [](unsigned i) { return "item:" + std::to_string(i); };
  for (unsigned i = 0; i < 3000; ++i) {
    model.push_back(name(i));
    ASSERT_EQ(tree.Set("/wto/" + model.back(), std::to_string(i)), 0);
  }
  // Remove about two thirds, scrambled, then add some back.
  for (unsigned k = 0; k < 3000; ++k) {
    // 7919 and 3000 have no common factor, so k * 7919 % 3000 hits each index exactly once, in
    // scattered order: 0, 1919, 838, 2757 and so on. The largest product is under 24 million and
    // fits in unsigned.
    const unsigned i = (k * 7919u) % 3000u;
    // Multiples of 3 stay: 1000 names are kept and 2000 removed.
    if (i % 3 == 0) continue;
    ASSERT_EQ(tree.Del("/wto/" + name(i)), 0);
    std::erase(model, name(i));
  }
  // Adds back 100 names, 1, 4, up to 298, all removed above. They go to the end of the model
  // because a re-created child counts as new, which leaves 1100 names.
  for (unsigned i = 1; i < 300; i += 3) {
    model.push_back(name(i));
    ASSERT_EQ(tree.Set("/wto/" + name(i), "again"), 0);
  }
  const Node* wto = tree.Root().Find("wto");
  ASSERT_NE(wto, nullptr);
  EXPECT_EQ(ChildNames(*wto), model);
  EXPECT_EQ(tree.NodeCount(), model.size() + 1);
  // Checks absence as well as presence, so an index entry left behind by a removed child would be
  // noticed.
  for (unsigned i = 0; i < 3000; ++i) {
    const bool present = std::find(model.begin(), model.end(), name(i)) != model.end();
    EXPECT_EQ(wto->Find(name(i)) != nullptr, present) << name(i);
  }
  // Shrinks back below the index threshold and still finds everything.
  for (std::size_t i = 3; i < model.size(); ++i) ASSERT_EQ(tree.Del("/wto/" + model[i]), 0);
  // The loop above deleted from the fourth name on, so item:0, item:3 and item:6 remain.
  model.resize(3);
  EXPECT_EQ(ChildNames(*wto), model);
  for (const auto& n : model) EXPECT_NE(wto->Find(n), nullptr) << n;
}

TEST(TreeNode, DestroysVeryDeepChainWithoutRecursion) {
  // Deeper than any path allows; only an iterative destructor survives it
  // (especially with the sanitizers' larger frames).
  auto root = std::make_unique<Node>("root");
  Node* tip = root.get();
  // Add returns the new child, so each round goes one level deeper. Nodes are linked directly
  // because Tree::Set would refuse a path beyond 256 levels. With the root the chain has 200001
  // nodes.
  for (int i = 0; i < 200000; ++i) tip = &tip->Add("d");
  EXPECT_EQ(root->SubtreeSize(), 200001u);
  // Destroys the chain here, inside the test; a destructor that called itself per level could run
  // out of stack and crash the test program.
  root.reset();
}

}  // namespace
}  // namespace wto::test::platform
