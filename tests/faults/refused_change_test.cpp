// A change the tree refuses for good: no room left in the daemon's tree.
// Expected: the refused login reports nothing done and leaves no record
// behind; the table is as before, and every later operation works. A
// logout whose removal is refused ends the session all the same.
#include <fstream>

#include "tree_fixture.hpp"

namespace wto::test {
namespace {

// Fills the private tree with values under /filler until not one more byte
// fits. The library's first operation gives the daemon its mark first: a
// tree full before that cannot take it, and every operation fails then.
void FillTheTree() {
  ASSERT_EQ(wto_getTime("nobody", "10.0.0.1"), -1);
  int piece = 0;
  for (std::size_t size = 65536; size >= 1; size /= 2) {
    const std::string value(size, 'x');
    for (;;) {
      const std::string path = "/filler/p" + std::to_string(piece);
      const int rc = cfgtreec_set(kPrivateSocket, 0, path.c_str(), value.c_str());
      if (rc == -ENOSPC) break;
      ASSERT_EQ(rc, 0) << "filling the tree";
      ++piece;
    }
  }
  // Not even a new leaf of one byte.
  ASSERT_EQ(cfgtreec_set(kPrivateSocket, 0, "/filler/last", "x"), -ENOSPC);
}

bool IntentPending() {
  std::ifstream in(kLockFile, std::ios::binary);
  char magic[4] = {};
  in.read(magic, sizeof magic);
  return in.gcount() > 0 && (magic[0] | magic[1] | magic[2] | magic[3]) != 0;
}

std::string Listing() {
  testing::internal::CaptureStdout();
  wto_showAll();
  return testing::internal::GetCapturedStdout();
}

class RefusedChangeTest : public TreeTest {};

TEST_F(RefusedChangeTest, ALoginIntoAFullTreeFailsAndEveryLaterOperationWorks) {
  // Names, addresses and stamps of one length: moving a record down a place
  // needs no more room than it had.
  const int32_t now = wto_get_uptime();
  Set("/wto/count", "3");
  for (int i = 1; i <= 3; ++i) PutItem(i, "u" + std::to_string(i), "10.0.0." + std::to_string(i), now);
  ASSERT_NO_FATAL_FAILURE(FillTheTree());

  EXPECT_EQ(wto_setTimeResult("u4", "10.0.0.4"), -EIO) << "the refused login is reported as made";
  EXPECT_EQ(StoredNames(), (std::vector<std::string>{"u1", "u2", "u3"})) << "the refused login was not undone";
  EXPECT_EQ(Get("/wto/count"), "3");
  EXPECT_FALSE(Get("/wto/item:4").has_value());
  EXPECT_FALSE(IntentPending()) << "the refused change is left for the next holder to retry";
  EXPECT_EQ(wto_chkTime("u4", "10.0.0.4"), WTO_NOT_LOGGED_IN);

  EXPECT_EQ(wto_chkTime("u1", "10.0.0.1"), WTO_ACTIVE);
  EXPECT_GE(wto_getTime("u2", "10.0.0.2"), 0);
  wto_delTime("u1");
  EXPECT_EQ(StoredNames(), (std::vector<std::string>{"u2", "u3"}));
  EXPECT_EQ(wto_chkTime("u3", "10.0.0.3"), WTO_ACTIVE);
  const std::string listing = Listing();
  EXPECT_NE(listing.find("name = u2\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find("name = u3\n"), std::string::npos) << listing;
  EXPECT_EQ(wto_delAllTime(), 0);
  EXPECT_FALSE(Get("/wto").has_value());
  // With the room the table had, a login fits again.
  wto_setTime("u5", "10.0.0.5");
  EXPECT_EQ(wto_chkTime("u5", "10.0.0.5"), WTO_ACTIVE);
}

// The whole-table way (a count not as the library writes it): the store
// deletes the table before it writes it again, so the refused write comes
// after the table has gone from the tree, and the undo brings it back.
TEST_F(RefusedChangeTest, AWholeStoreIntoAFullTreeIsUndone) {
  const int32_t now = wto_get_uptime();
  Set("/wto/count", "03");
  for (int i = 1; i <= 3; ++i) PutItem(i, "u" + std::to_string(i), "10.0.0." + std::to_string(i), now);
  ASSERT_NO_FATAL_FAILURE(FillTheTree());

  EXPECT_EQ(wto_setTimeResult("u4", "10.0.0.4"), -EIO) << "the refused login is reported as made";
  EXPECT_EQ(StoredNames(), (std::vector<std::string>{"u1", "u2", "u3"})) << "the refused store was not undone";
  EXPECT_FALSE(IntentPending());
  EXPECT_EQ(wto_chkTime("u2", "10.0.0.2"), WTO_ACTIVE);
  wto_delTime("u3");
  EXPECT_EQ(StoredNames(), (std::vector<std::string>{"u1", "u2"}));
}

// The logout of u1 moves the longer record of the user after it into its
// place, which the full tree refuses: the removal is undone, and the
// session ends by its flag, which fits. The removal, due from then on, is
// tried once by the next holder, refused again and not tried any more; the
// record stays, logged out, until a logout finds room.
TEST_F(RefusedChangeTest, ALogoutWhoseRemovalTheFullTreeRefusesEndsTheSession) {
  const int32_t now = wto_get_uptime();
  const std::string longer(120, 'l');
  const char* longer_ip = "2001:db8:85a3:1234:5678:8a2e:370:7334";
  Set("/wto/count", "3");
  PutItem(1, "u1", "10.0.0.1", now);
  PutItem(2, longer, longer_ip, now);
  PutItem(3, "u3", "10.0.0.3", now);
  ASSERT_NO_FATAL_FAILURE(FillTheTree());

  EXPECT_EQ(wto_delTimeResult("u1"), 0) << "the logout was refused";
  EXPECT_EQ(wto_chkTime("u1", "10.0.0.1"), WTO_NOT_LOGGED_IN) << "the session was not ended";
  EXPECT_FALSE(IntentPending()) << "the refused removal stays due";
  EXPECT_EQ(wto_chkTime(longer.c_str(), longer_ip), WTO_ACTIVE);
  EXPECT_EQ(wto_chkTime("u3", "10.0.0.3"), WTO_ACTIVE);
  EXPECT_EQ(StoredNames(), (std::vector<std::string>{"u1", longer, "u3"}));
  EXPECT_EQ(Get("/wto/item:1/wto_login"), "0");

  ASSERT_EQ(cfgtreec_del(kPrivateSocket, 0, "filler"), 0);
  EXPECT_EQ(wto_delTimeResult("u1"), 0);
  EXPECT_EQ(StoredNames(), (std::vector<std::string>{longer, "u3"}));
  EXPECT_EQ(wto_chkTime("u3", "10.0.0.3"), WTO_ACTIVE);
}

}  // namespace
}  // namespace wto::test
