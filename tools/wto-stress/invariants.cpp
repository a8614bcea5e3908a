// The stored table after the run: items 1..count, each a distinct user
// that must be logged in, from its own address, flag 1; and every user that
// must be logged in is there.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>

#include "cfgtreec.h"
#include "stress.hpp"
#include "wto.h"

namespace wto::stress {
namespace {

bool Read(const std::string& path, std::string* text) {
  char buf[256];
  if (cfgtreec_get_wb(kPrivateSocket, 0, path.c_str(), buf, sizeof buf) != 0) return false;
  *text = buf;
  return true;
}

}  // namespace

int CheckTable(const Options& options, const std::vector<int>& expected_logged_in) {
  int broken = 0;
  const auto fail = [&](const std::string& what) {
    ++broken;
    std::fprintf(stderr, "wto-stress: invariant broken: %s\n", what.c_str());
  };
  std::set<std::string> expected;
  for (int u : expected_logged_in) expected.insert(UserName(u));
  // The records as the library hands them out; the count and the items
  // around it as the tree holds them, which the snapshot does not show.
  wto_node* records = nullptr;
  int loaded = 0;
  if (const int rc = wto_getTable(&records, &loaded); rc != 0) {
    fail("the table cannot be read (" + std::to_string(rc) + ")");
    return broken;
  }
  const std::unique_ptr<wto_node, decltype(&wto_freeTable)> owned(records, wto_freeTable);
  std::string text;
  const int count = Read(WTO_TABLE_COUNT, &text) ? std::atoi(text.c_str()) : 0;
  if (count < 0 || count > options.users) fail("count " + std::to_string(count));
  if (loaded < count) fail("item " + std::to_string(loaded + 1) + " of " + std::to_string(count) + " is missing");
  std::set<std::string> stored;
  for (const wto_node* node = records; node != nullptr; node = node->next) {
    const std::string name = node->name;
    if (!stored.insert(name).second) fail(name + " is stored twice");
    if (expected.count(name) == 0) fail(name + " is stored but was logged out");
    const int u = std::atoi(name.c_str() + 4);
    if (node->wto_ip != UserAddress(u)) fail(name + " has address " + node->wto_ip);
    if (node->wto_login != 1) fail(name + " has login flag " + std::to_string(node->wto_login));
  }
  if (Read(WTO_TABLE_ITEM + std::to_string(count + 1) + "/" WTO_TABLE_NAME, &text)) fail("an item past the count");
  for (const auto& name : expected)
    if (stored.count(name) == 0) fail(name + " was lost");
  return broken;
}

}  // namespace wto::stress
