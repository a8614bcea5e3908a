// The stored layout of the table after each operation, and what the load
// makes of unusual trees.
#include <cerrno>

#include "tree_fixture.hpp"

namespace wto::test {
namespace {

using StoreTest = TreeTest;

TEST_F(StoreTest, LoginsAreStoredInOrderNumberedFromOne) {
  // The clock may tick between the logins, so the stamp is checked against a range read around
  // them, not against one value.
  const int32_t before = wto_get_uptime();
  wto_setTime("alice", "10.0.0.1");
  wto_setTime("bob", "2001:db8::1");
  wto_setTime("carol", "::ffff:192.0.2.1");
  const int32_t after = wto_get_uptime();
  EXPECT_EQ(StoredNames(), (std::vector<std::string>{"alice", "bob", "carol"}));
  EXPECT_EQ(Get("/wto/item:2/wto_ip"), "2001:db8::1");
  EXPECT_EQ(Get("/wto/item:3/wto_login"), "1");
  EXPECT_GE(Stamp(3), before);
  EXPECT_LE(Stamp(3), after);
  // Three logins use items 1 to 3, and nothing may be left behind past the last one.
  EXPECT_FALSE(Get("/wto/item:4").has_value());
}

// A login of a known name rewrites its item in place: no second item appears, the number stays 1,
// and the flag goes from 0 back to 1.
TEST_F(StoreTest, SecondLoginReplacesAddressAndRestartsTheClock) {
  Set("/wto/count", "2");
  PutItem(1, "alice", "10.0.0.1", 5, 0);
  PutItem(2, "bob", "10.0.0.2", 5);
  wto_setTime("alice", "10.9.9.9");
  EXPECT_EQ(StoredNames(), (std::vector<std::string>{"alice", "bob"}));
  EXPECT_EQ(Get("/wto/item:1/wto_ip"), "10.9.9.9");
  EXPECT_EQ(Get("/wto/item:1/wto_login"), "1");
  // The clock is read again after the login, so one second of difference is allowed for a tick in
  // between.
  EXPECT_GE(Stamp(1), wto_get_uptime() - 1);
  // The neighbour keeps its old stamp 5, which shows that the login restarts one record's clock
  // and not the whole table's.
  EXPECT_EQ(Stamp(2), 5);
}

// Removing bob from item 2 moves carol down from item 3, and the old item 3 must then be gone, or
// it would remain as a stray copy of her record.
TEST_F(StoreTest, RemovalRenumbersAndTheLastRemovalDropsTheNode) {
  for (const char* name : {"alice", "bob", "carol"}) wto_setTime(name, "10.0.0.1");
  wto_delTime("bob");
  EXPECT_EQ(StoredNames(), (std::vector<std::string>{"alice", "carol"}));
  EXPECT_FALSE(Get("/wto/item:3").has_value());
  wto_delTime("alice");
  wto_delTime("carol");
  EXPECT_FALSE(Get("/wto").has_value()) << "an empty table leaves no wto node";
  // A login after the node was dropped has to create it again, and numbering restarts at item 1.
  wto_setTime("dave", "10.0.0.4");
  EXPECT_EQ(StoredNames(), (std::vector<std::string>{"dave"}));
}

// Operations that change nothing leave the tree byte for byte as it was.
TEST_F(StoreTest, NoOpOperationsWriteNothing) {
  wto_setTime("alice", "10.0.0.1");
  const std::string before = Dump();
  // One character past the longest name the table takes, which is 127.
  const std::string long_name(128, 'x');
  const struct {
    const char* what;
    std::function<void()> run;
  } cases[] = {
      {"logout of an unknown user", [] { wto_delTime("nobody"); }},
      {"logout with an empty name", [] { wto_delTime(""); }},
      {"login with an empty name", [] { wto_setTime("", "10.0.0.1"); }},
      {"login from a malformed address", [] { wto_setTime("bob", "300.1.1.1"); }},
      {"login from an address with a port", [] { wto_setTime("bob", "10.0.0.1:22"); }},
      {"login with a 128-character name", [&] { wto_setTime(long_name.c_str(), "10.0.0.1"); }},
      // A listing would print a forged record, or drive the terminal.
      {"login with a newline in the name", [] { wto_setTime("bob\nname = root", "10.0.0.1"); }},
      {"login with an escape byte in the name", [] { wto_setTime("bob\x1b[2J", "10.0.0.1"); }},
      {"login with a byte 0x01 in the name", [] { wto_setTime("\x01", "10.0.0.1"); }},
      {"login with a tab in the name", [] { wto_setTime("bob\tx", "10.0.0.1"); }},
      {"login with a byte 0x7f in the name", [] { wto_setTime("bob\x7f", "10.0.0.1"); }},
      {"login with a byte 0x1f in the name", [] { wto_setTime("bob\x1f", "10.0.0.1"); }},
      {"check from another address", [] { wto_chkTime("alice", "10.0.0.2"); }},
      {"query", [] { wto_getTime("alice", "10.0.0.1"); }},
      {"listing", [] { testing::internal::CaptureStdout(); wto_showAll(); testing::internal::GetCapturedStdout(); }},
  };
  // The cases share one tree that is not rebuilt between them, so a case that writes also makes
  // the ones after it fail. Look at the first failure reported.
  for (const auto& c : cases) {
    c.run();
    EXPECT_EQ(Dump(), before) << c.what;
  }
}

// The refused bytes are 0x01 to 0x1f and 0x7f, so these names sit next to the borders: a blank is
// 0x20, a tilde is 0x7e and the next byte up is 0x80. Bytes from 0x80 on must not be taken for
// control characters where char is signed and they compare as negative.
TEST_F(StoreTest, NamesWithBlanksAndEightBitBytesAreStored) {
  for (const char* name : {"a b", " ", "caf\xc3\xa9", "\x80\xff", "~"}) wto_setTime(name, "10.0.0.1");
  EXPECT_EQ(StoredNames(), (std::vector<std::string>{"a b", " ", "caf\xc3\xa9", "\x80\xff", "~"}));
}

// The exported rule is the one the table keeps: a name passes exactly when
// a login of it is recorded, and a refused one says which part it breaks.
TEST_F(StoreTest, IsValidNameAnswersAsTheTableRecords) {
  const struct {
    std::string name;
    // The message is compared word for word, so a change of its wording in the library has to be
    // made here too.
    const char* why;  // nullptr: valid
  } cases[] = {
      {"alice", nullptr},
      {"jos\xc3\xa9", nullptr},
      {"\x80\xff", nullptr},
      {"a b", nullptr},
      {std::string(127, 'n'), nullptr},
      {"", "a user name cannot be empty"},
      {std::string(128, 'n'), "a user name has at most 127 characters"},
      {"bob\nname = root", "a user name has no control characters"},
      {"bob\x1b[2J", "a user name has no control characters"},
      {"bob\x7f", "a user name has no control characters"},
      {"\x01", "a user name has no control characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each name starts from an empty table, so the stored names afterwards are either that one
    // name or none.
    wto_delAllTime();
    EXPECT_EQ(wto_isValidName(c.name.c_str()), c.why == nullptr ? 1 : 0);
    // A valid name must leave an empty message. It is read before the login below, which is a
    // library call of its own and may set the message anew.
    EXPECT_STREQ(wto_lastError(), c.why == nullptr ? "" : c.why);
    EXPECT_EQ(wto_setTimeResult(c.name.c_str(), "10.0.0.1"), c.why == nullptr ? 0 : -EINVAL);
    EXPECT_EQ(StoredNames(), c.why == nullptr ? std::vector<std::string>{c.name} : std::vector<std::string>{});
  }
  // Null stands outside the table of cases because their names are std::string, which cannot hold
  // it. It gets the same answer as an empty name.
  EXPECT_EQ(wto_isValidName(nullptr), 0);
  EXPECT_STREQ(wto_lastError(), "a user name cannot be empty");
}

TEST_F(StoreTest, NameOf127CharactersIsStoredWhole) {
  const std::string name(127, 'n');
  wto_setTime(name.c_str(), "10.0.0.1");
  EXPECT_EQ(Name(1), name);
  // The lookup with the full name shows that the last character is neither lost in the store nor
  // ignored in the comparison.
  EXPECT_GE(wto_getTime(name.c_str(), "10.0.0.1"), 0);
}

TEST_F(StoreTest, ResetRestampsEveryRecordAndKeepsFlags) {
  Set("/wto/count", "2");
  PutItem(1, "alice", "10.0.0.1", 100, 0);
  PutItem(2, "bob", "10.0.0.2", 200);
  const int32_t before = wto_get_uptime();
  wto_resetTime();
  EXPECT_GE(Stamp(1), before);
  // The old stamps 100 and 200 end up equal, so the reset uses one reading of the clock for the
  // whole table. Readings per record could differ across a tick.
  EXPECT_EQ(Stamp(1), Stamp(2));
  EXPECT_EQ(Get("/wto/item:1/wto_login"), "0");
  EXPECT_EQ(StoredNames(), (std::vector<std::string>{"alice", "bob"}));
}

// With no records there is nothing to stamp, and the reset must not create the node or a count as
// a side effect.
TEST_F(StoreTest, ResetOfAnEmptyTableWritesNothing) {
  const std::string before = Dump();
  wto_resetTime();
  EXPECT_EQ(Dump(), before);
}

TEST_F(StoreTest, DeleteAllRemovesTheSubtree) {
  wto_setTime("alice", "10.0.0.1");
  // A neighbour outside the table's node shows that the deletion stays within /wto.
  Set("/other/keep", "yes");
  EXPECT_EQ(wto_delAllTime(), 0);
  EXPECT_FALSE(Get("/wto").has_value());
  EXPECT_EQ(Get("/other/keep"), "yes");
  EXPECT_EQ(wto_delAllTime(), 0) << "deleting nothing succeeds";
}

// What the load makes of a tree: observed through the next store.
struct LoadCase {
  const char* what;
  // Builds the tree to load. It runs on a cleared table, so it sets the count itself unless a
  // missing count is the case.
  std::function<void()> tree;
  // A login stores the loaded records followed by zed, so the names before zed are the ones the
  // load accepted, in their order.
  std::vector<std::string> names_after_login_of_zed;
};

// The load takes items from 1 up and stops at the count or at the first item without a name,
// whichever comes first. With count 4 and two items, alice and bob load and zed becomes item 3,
// not item 5.
TEST_F(StoreTest, LoadEdgeCases) {
  const LoadCase cases[] = {
      {"count missing", [] { PutItem(1, "alice", "10.0.0.1", 1); }, {"zed"}},
      {"count 0", [] { Set("/wto/count", "0"); PutItem(1, "alice", "10.0.0.1", 1); }, {"zed"}},
      // A count reads as strtol reads it: negative or without digits is an
      // empty table; only one past INT32_MAX, which the cut to 32 bits would
      // wrap, reads every item there is.
      {"negative count", [] { Set("/wto/count", "-3"); PutItem(1, "alice", "10.0.0.1", 1); }, {"zed"}},
      {"count -1", [] { Set("/wto/count", "-1"); PutItem(1, "alice", "10.0.0.1", 1); }, {"zed"}},
      {"count INT32_MIN", [] { Set("/wto/count", "-2147483648"); PutItem(1, "alice", "10.0.0.1", 1); }, {"zed"}},
      {"count below INT32_MIN", [] { Set("/wto/count", "-9999999999"); PutItem(1, "alice", "10.0.0.1", 1); }, {"zed"}},
      {"count with blanks and a sign", [] { Set("/wto/count", "  +1xyz"); PutItem(1, "alice", "10.0.0.1", 1); }, {"alice", "zed"}},
      {"count with a plus sign",
       [] { Set("/wto/count", "+3"); PutItem(1, "alice", "10.0.0.1", 1); PutItem(2, "bob", "10.0.0.2", 1);
            // The count 3 leaves dave at item 4 unread, and zed then takes number 4 in his place.
            PutItem(3, "carol", "10.0.0.3", 1); PutItem(4, "dave", "10.0.0.4", 1); },
       {"alice", "bob", "carol", "zed"}},
      {"count without digits", [] { Set("/wto/count", "many"); PutItem(1, "alice", "10.0.0.1", 1); }, {"zed"}},
      {"count abc", [] { Set("/wto/count", "abc"); PutItem(1, "alice", "10.0.0.1", 1); }, {"zed"}},
      {"count 2^31, past INT32_MAX",
       [] { Set("/wto/count", "2147483648"); PutItem(1, "alice", "10.0.0.1", 1); PutItem(2, "bob", "10.0.0.2", 1); },
       {"alice", "bob", "zed"}},
      {"count 2^32 + 1, 1 once wrapped",
       [] { Set("/wto/count", "4294967297"); PutItem(1, "alice", "10.0.0.1", 1); PutItem(2, "bob", "10.0.0.2", 1); },
       {"alice", "bob", "zed"}},
      {"count of 20 digits",
       [] { Set("/wto/count", "18446744073709551617"); PutItem(1, "alice", "10.0.0.1", 1); },
       {"alice", "zed"}},
      {"count larger than the items ends at the last item, adding no record",
       [] { Set("/wto/count", "4"); PutItem(1, "alice", "10.0.0.1", 1); PutItem(2, "bob", "10.0.0.2", 1); },
       {"alice", "bob", "zed"}},
      {"a huge count ends at the first missing item",
       [] { Set("/wto/count", "2147483647"); PutItem(1, "alice", "10.0.0.1", 1); },
       {"alice", "zed"}},
      {"an item without a name ends the table, whatever follows",
       [] { Set("/wto/count", "3"); PutItem(1, "alice", "10.0.0.1", 1); Set("/wto/item:2/wto_ip", "10.0.0.2");
            // carol has a complete record within the count of 3, yet she is lost: the walk ends at
            // item 2 and does not skip over it.
            PutItem(3, "carol", "10.0.0.3", 1); },
       {"alice", "zed"}},
      {"duplicate names keep the lower-numbered item",
       [] { Set("/wto/count", "3"); PutItem(1, "bob", "10.0.0.1", 1); PutItem(2, "alice", "10.0.0.2", 1); PutItem(3, "bob", "10.0.0.3", 1); },
       {"bob", "alice", "zed"}},
  };
  for (const LoadCase& c : cases) {
    wto_delAllTime();
    c.tree();
    // The login comes after the tree is built because it triggers the load under test and makes
    // the result visible.
    wto_setTime("zed", "10.0.0.26");
    EXPECT_EQ(StoredNames(), c.names_after_login_of_zed) << c.what;
  }
}

// A record's numbers past 32 bits load as the nearer end of the range, on
// every CPU (a 64-bit long cut to 32 bits would keep only its low bits).
TEST_F(StoreTest, RecordNumbersPastTheirRangeLoadAsTheNearerEnd) {
  // Cut to 32 bits, 4294967297 would load as 1 and -4294967297 as -1, both plausible values, so
  // these inputs tell clamping from wrapping. The last case shows that leading blanks, a plus sign
  // and trailing text are accepted, as strtol does.
  const struct {
    const char* text;
    int32_t loaded;
  } cases[] = {{"4294967297", INT32_MAX}, {"2147483648", INT32_MAX}, {"-4294967297", INT32_MIN},
               {"-2147483649", INT32_MIN}, {"  +7x", 7}};
  for (const auto& c : cases) {
    wto_delAllTime();
    Set("/wto/count", "1");
    PutItem(1, "alice", "10.0.0.1", 5);
    // PutItem takes the stamp as a number, so the text is written over its leaves afterwards.
    Set("/wto/item:1/wto_time", c.text);
    Set("/wto/item:1/wto_login", c.text);
    wto_node* records = nullptr;
    int count = 0;
    // These two checks stop the test on failure, because the lines below read the first record
    // through the pointer.
    ASSERT_EQ(wto_getTable(&records, &count), 0) << c.text;
    ASSERT_EQ(count, 1) << c.text;
    EXPECT_EQ(records->wto_time, c.loaded) << c.text;
    EXPECT_EQ(records->wto_login, c.loaded) << c.text;
    // The caller owns the table it was given and frees it on each pass of the loop.
    wto_freeTable(records);
  }
}

// The second bob is dropped whole: neither his address nor his later stamp 22 is merged into the
// first one. The login of zed makes the table be stored again after the load.
TEST_F(StoreTest, DuplicateKeepsTheFirstItemsFields) {
  Set("/wto/count", "2");
  PutItem(1, "bob", "10.0.0.1", 11);
  PutItem(2, "bob", "10.0.0.2", 22);
  wto_setTime("zed", "10.0.0.26");
  EXPECT_EQ(Get("/wto/item:1/wto_ip"), "10.0.0.1");
  EXPECT_EQ(Stamp(1), 11);
}

// The cut happens in the load, and the next store writes it back: after the login of zed, item 1
// itself holds 127 characters where it held 200.
TEST_F(StoreTest, OverlongStoredNameLoadsCutTo127) {
  Set("/wto/count", "1");
  PutItem(1, std::string(200, 'a'), "10.0.0.1", 1);
  wto_setTime("zed", "10.0.0.26");
  EXPECT_EQ(Name(1), std::string(127, 'a'));
}

}  // namespace
}  // namespace wto::test
