// Found by wto-stress: wto_getTime read the table without the lock, so a
// store under way in another process (it removes the table, then writes it
// again) made a logged-in user look absent (-1). The listing had the same
// fault: it printed a table half stored; and so did wtoctl and the web admin,
// which read the tree themselves until the snapshot (wto_getTable).
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>

#include "tree_fixture.hpp"

namespace wto::test {
namespace {

using GetTimeDuringStoreTest = TreeTest;

std::string User(int i) { return "user" + std::to_string(i % 30); }

// Logs in user0..user29, then runs `reads` while another process makes
// `store(i)` for i in 0..stores-1 (by default a login of them again);
// returns how many reads saw a bad table.
int BadReadsDuringStores(int stores, int reads, const std::function<bool()>& read_is_bad,
                         const std::function<void(int)>& store = [](int i) { wto_setTime(User(i).c_str(), "10.0.0.2"); }) {
  for (int i = 0; i < 30; ++i) wto_setTime(User(i).c_str(), "10.0.0.2");
  const pid_t writer = ::fork();
  if (writer == 0) {
    for (int i = 0; i < stores; ++i) store(i);
    std::_Exit(0);
  }
  int bad = 0;
  for (int i = 0; i < reads; ++i) bad += read_is_bad() ? 1 : 0;
  int status = 0;
  ::waitpid(writer, &status, 0);
  EXPECT_EQ(status, 0);
  return bad;
}

TEST_F(GetTimeDuringStoreTest, LoggedInUserIsNeverMissing) {
  wto_setTime("alice", "10.0.0.1");
  const int missing = BadReadsDuringStores(300, 300, [] { return wto_getTime("alice", "10.0.0.1") < 0; });
  EXPECT_EQ(missing, 0) << "getTime saw a table half stored";
}

TEST_F(GetTimeDuringStoreTest, ListingAlwaysShowsEveryUser) {
  const int short_listings = BadReadsDuringStores(200, 100, [] {
    testing::internal::CaptureStdout();
    wto_showAll();
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    size_t names = 0;
    for (size_t at = out.find("name = "); at != std::string::npos; at = out.find("name = ", at + 1)) ++names;
    return names != 30;
  });
  EXPECT_EQ(short_listings, 0) << "the listing saw a table half stored";
}

// A logout moves every later record down a place, one request at a time: a
// reader of the tree beside it sees a name twice or one missing. The
// snapshot is the table as one change left it: every user but at most the
// one being logged out and in again, none twice.
TEST_F(GetTimeDuringStoreTest, SnapshotIsNeverAMix) {
  const int mixed = BadReadsDuringStores(
      60, 200,
      [] {
        wto_node* records = nullptr;
        int count = 0;
        if (wto_getTable(&records, &count) != 0) return true;
        std::set<std::string> names;
        int listed = 0;
        for (const wto_node* node = records; node != nullptr; node = node->next, ++listed) names.insert(node->name);
        wto_freeTable(records);
        return listed != count || static_cast<int>(names.size()) != count || count < 29 || count > 30;
      },
      [](int i) {
        wto_delTime(User(i).c_str());
        wto_setTime(User(i).c_str(), "10.0.0.2");
      });
  EXPECT_EQ(mixed, 0) << "the snapshot saw a table half changed";
}

}  // namespace
}  // namespace wto::test
