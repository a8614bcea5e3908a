// The tree's size limit: Size() is an upper bound of the tree's dump, kept
// exactly as nodes come and go, and a tree at the limit dumps to a file that
// reload accepts.
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/dump_size.hpp"
#include "core/tree.hpp"
#include "core/xml_codec.hpp"
#include "test_helpers.hpp"

namespace wto::test::platform {

using namespace ::cfgtree;  // the daemon's internals under test

namespace {

// Names and texts each XML form has to work hardest for.
struct Awkward {
  const char* what;
  std::string name;
  std::string text;
};

const std::vector<Awkward>& AwkwardNodes() {
  static const std::vector<Awkward> nodes = {
      {"plain", "time", "5"},
      {"quotes and ampersands", "a\"b&c'd", std::string(300, '"') + std::string(300, '&')},
      {"angle brackets", "<x>", std::string(500, '<') + std::string(500, '>')},
      {"control bytes", "ctl", std::string(400, '\x01') + "\r\t\n"},
      {"invalid UTF-8", "bad", std::string(256, '\xfe')},
      {"non-characters", "n\xef\xbf\xbe", "\xef\xbf\xbf\xef\xbf\xbe"},
      {"multi-byte", "\xc3\xa9t\xc3\xa9", "\xf0\x9f\x98\x80\xe2\x82\xac\xc3\xa9"},
      {"whitespace only", "ws", "   \t  "},
      {"name with space and colon", "x y:z", "v"},
      {"longest name", std::string(255, 'n'), "v"},
      {"largest value", "big", std::string(65536, '&')},
  };
  return nodes;
}

class TreeSizeBound : public ::testing::TestWithParam<Awkward> {};

TEST_P(TreeSizeBound, DumpOfTheNodeStaysWithinWhatItCounts) {
  const Awkward& a = GetParam();
  Tree tree;
  ASSERT_EQ(tree.Set("/p/q", "inner"), 0);
  const std::size_t before = RenderXml(tree, "cfg").size();
  const std::size_t size_before = tree.Size();
  ASSERT_EQ(tree.Set("/p/q/" + a.name, a.text), 0);
  // And once more as an inner node, whose text is an attribute.
  ASSERT_EQ(tree.Set("/p/q/" + a.name + "/c", "1"), 0);
  const std::size_t dumped = RenderXml(tree, "cfg").size() - before;
  EXPECT_LE(dumped, tree.Size() - size_before) << a.what;
}

INSTANTIATE_TEST_SUITE_P(Awkward, TreeSizeBound, ::testing::ValuesIn(AwkwardNodes()), wto::sandbox::TestName<Awkward>);

TEST(TreeSize, FollowsEveryChangeAsAFullRecountWould) {
  Tree tree;
  std::mt19937 rng(7);
  const std::vector<std::string> names = {"a", "b\"", "c&d", "e f", "\xc3\xa9"};
  for (int step = 0; step < 3000; ++step) {
    std::string path;
    const int depth = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < depth; ++i) path += "/" + names[rng() % names.size()];
    switch (rng() % 5) {
      case 0:
        ASSERT_EQ(tree.Del(path), 0);
        break;
      case 1:
        if (step % 500 == 0) {
          ASSERT_EQ(tree.Del("/"), 0);
        }
        break;
      default:
        ASSERT_EQ(tree.Set(path, std::string(rng() % 40, names[rng() % names.size()][0])), 0);
        break;
    }
    const std::size_t kept = tree.Size();
    const std::size_t nodes = tree.NodeCount();
    tree.Recount();
    ASSERT_EQ(tree.Size(), kept) << "step " << step << " " << path;
    ASSERT_EQ(tree.NodeCount(), nodes) << "step " << step;
  }
  ASSERT_EQ(tree.Del("/"), 0);
  EXPECT_EQ(tree.Size(), 0u);
}

TEST(TreeSize, SetPastTheLimitIsRefusedAndChangesNothing) {
  Tree tree;
  const std::string value(65536, 'v');
  int stored = 0;
  int rc = 0;
  while ((rc = tree.Set("/fill/" + std::to_string(stored), value)) == 0) ++stored;
  ASSERT_EQ(rc, -ENOSPC);
  EXPECT_GT(stored, 500) << "64 KiB values of plain text count about 85 KiB each";
  const std::size_t size = tree.Size();
  const std::size_t nodes = tree.NodeCount();
  // A refused set creates no parent and replaces no text.
  EXPECT_EQ(tree.Set("/new/parent/leaf", value), -ENOSPC);
  EXPECT_EQ(tree.Set("/fill/0", std::string(200000, 'w')), -ENOSPC);
  std::string_view text;
  EXPECT_EQ(tree.Get("/new", &text), -ENOENT);
  ASSERT_EQ(tree.Get("/fill/0", &text), 0);
  EXPECT_EQ(text, value);
  EXPECT_EQ(tree.Size(), size);
  EXPECT_EQ(tree.NodeCount(), nodes);
  // Room made by a delete can be used again.
  ASSERT_EQ(tree.Del("/fill/0"), 0);
  EXPECT_EQ(tree.Set("/new/parent/leaf", value), 0);
}

TEST(TreeSize, ATreeAtTheLimitDumpsToAFileReloadAccepts) {
  Tree tree;
  const auto& awkward = AwkwardNodes();
  bool full = false;
  for (int i = 0; !full; ++i) {
    const Awkward& a = awkward[static_cast<std::size_t>(i) % awkward.size()];
    const int rc = tree.Set("/d" + std::to_string(i % 7) + "/" + std::to_string(i) + "/" + a.name, a.text);
    ASSERT_TRUE(rc == 0 || rc == -ENOSPC) << rc;
    full = rc == -ENOSPC;
  }
  EXPECT_GT(tree.Size(), kMaxTreeSize - std::size_t{400} * 1024) << "full up to the largest node (64 KiB of &)";
  const std::string xml = RenderXml(tree, "cfg");
  EXPECT_LE(xml.size(), kMaxXmlFile) << "counted " << tree.Size();
  std::unique_ptr<Tree> reloaded;
  const Status parsed = ParseXml(xml, "cfg", &reloaded);
  ASSERT_EQ(parsed.code(), 0) << parsed.message();
  EXPECT_EQ(reloaded->NodeCount(), tree.NodeCount());
  reloaded->Recount();
  EXPECT_EQ(reloaded->Size(), tree.Size());
}

// Nodes as small as they come, as many as the limit takes: the dump still
// holds no more text pieces or elements than reload counts as a tree's.
TEST(TreeSize, ATreeOfTheSmallestNodesAtTheLimitReloads) {
  Tree tree;
  int rc = 0;
  for (int i = 0; rc == 0; ++i) {
    rc = tree.Set("/" + std::to_string(i / 1000) + "/" + std::to_string(i % 1000), i % 2 == 0 ? "v" : "");
    ASSERT_TRUE(rc == 0 || rc == -ENOSPC) << rc;
  }
  const std::string xml = RenderXml(tree, "cfg");
  std::unique_ptr<Tree> reloaded;
  const Status parsed = ParseXml(xml, "cfg", &reloaded);
  ASSERT_EQ(parsed.code(), 0) << parsed.message();
  EXPECT_EQ(reloaded->NodeCount(), tree.NodeCount());
}

}  // namespace
}  // namespace wto::test::platform
