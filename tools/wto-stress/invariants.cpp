// The stored table after the run: items 1..count, each a distinct user
// that must be logged in, from its own address, flag 1; and every user that
// must be logged in is there.
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "cfgtreec.h"
#include "stress.hpp"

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
  std::string text;
  const int count = Read("/wto/count", &text) ? std::atoi(text.c_str()) : 0;
  if (count < 0 || count > options.users) fail("count " + std::to_string(count));
  std::set<std::string> stored;
  for (int i = 1; i <= count; ++i) {
    const std::string item = "/wto/item:" + std::to_string(i) + "/";
    std::string name;
    if (!Read(item + "name", &name)) {
      fail("item " + std::to_string(i) + " of " + std::to_string(count) + " is missing");
      continue;
    }
    if (!stored.insert(name).second) fail(name + " is stored twice");
    if (expected.count(name) == 0) fail(name + " is stored but was logged out");
    const int u = std::atoi(name.c_str() + 4);
    std::string ip;
    std::string login;
    if (!Read(item + "wto_ip", &ip) || ip != UserAddress(u)) fail(name + " has address " + ip);
    if (!Read(item + "wto_login", &login) || login != "1") fail(name + " has login flag " + login);
  }
  if (Read("/wto/item:" + std::to_string(count + 1) + "/name", &text)) fail("an item past the count");
  for (const auto& name : expected)
    if (stored.count(name) == 0) fail(name + " was lost");
  return broken;
}

}  // namespace wto::stress
