// Found by wto-stress: wto_getTime read the table without the lock, so a
// store under way in another process (it removes the table, then writes it
// again) made a logged-in user look absent (-1). The listing had the same
// fault: it printed a table half stored.
#include <sys/wait.h>
#include <unistd.h>

#include "tree_fixture.hpp"

namespace wto::test {
namespace {

using GetTimeDuringStoreTest = TreeTest;

// Logs in user0..user29, then runs `reads` while another process logs them
// in again `stores` times; returns how many reads saw a bad table.
int BadReadsDuringStores(int stores, int reads, const std::function<bool()>& read_is_bad) {
  for (int i = 0; i < 30; ++i) wto_setTime(("user" + std::to_string(i)).c_str(), "10.0.0.2");
  const pid_t writer = ::fork();
  if (writer == 0) {
    for (int i = 0; i < stores; ++i) wto_setTime(("user" + std::to_string(i % 30)).c_str(), "10.0.0.2");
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

}  // namespace
}  // namespace wto::test
