// A fresh sandbox per test with the platform tree running, and direct access
// to the private tree to set up and inspect the stored login table.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <csignal>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cfgtreec.h"
#include "sandbox.hpp"
#include "test_helpers.hpp"
#include "trees.hpp"
#include "wto.h"

namespace wto::test {

using sandbox::kPlatformSocket;
using sandbox::kPrivateSocket;
// The table's lock file, where the library keeps it.
inline constexpr const char* kLockFile = "/var/lock/wto.lock";

class TreeTest : public ::testing::Test {
 protected:
  void SetUp() override { StartTrees(); }

 public:
  // Empties the sandbox, then starts the platform tree with an idle time of
  // five minutes and the private tree the way the library does.
  static void StartTrees() {
    sandbox::Reset();
    sandbox::StartPlatformTree(5);
    ASSERT_EQ(init_xml_daemon(), 0);
  }
  static void SetIdle(const std::string& minutes) {
    ASSERT_EQ(cfgtreec_set(kPlatformSocket, 0, WTO_IDLE_SETTING, minutes.c_str()), 0);
  }

  // The text of a node of the private tree, or nullopt when there is none.
  static std::optional<std::string> Get(const std::string& path) {
    char buf[4096];
    if (cfgtreec_get_wb(kPrivateSocket, 0, path.c_str(), buf, sizeof buf) != 0) return std::nullopt;
    return std::string(buf);
  }
  // Through the library's exported wrapper, which tells every process's
  // copy of the table (a write behind the library's back, straight on the
  // socket, is seen only once a copy has aged out).
  static void Set(const std::string& path, const std::string& value) {
    ASSERT_EQ(wto_xml_set_str(path.c_str(), value.c_str()), 0);
  }
  // Stores one item the way the library does.
  static void PutItem(int index, const std::string& name, const std::string& ip, int32_t stamp, int login = 1) {
    const std::string item = "/wto/item:" + std::to_string(index) + "/";
    Set(item + "name", name);
    Set(item + "wto_ip", ip);
    Set(item + "wto_time", std::to_string(stamp));
    Set(item + "wto_login", std::to_string(login));
  }
  static std::string Name(int index) { return Get("/wto/item:" + std::to_string(index) + "/name").value_or("<none>"); }
  // The names of the stored items 1..count, in order.
  static std::vector<std::string> StoredNames() {
    std::vector<std::string> names;
    const int count = std::stoi(Get("/wto/count").value_or("0"));
    for (int i = 1; i <= count; ++i) names.push_back(Name(i));
    return names;
  }
  static int32_t Stamp(int index) { return std::stoi(Get("/wto/item:" + std::to_string(index) + "/wto_time").value_or("0")); }

  // The whole private tree as the daemon writes it to a file, but for the
  // library's mark of the daemon (tree/daemon_identity.hpp), which the first
  // operation on a daemon adds: a tree with only the mark reads as empty.
  static std::string Dump() {
    const char* file = "/run/wto-dump.xml";
    EXPECT_EQ(wto_xml_write_file(file), 0);
    return WithoutMark(sandbox::ReadFile(file));
  }
  static std::string WithoutMark(std::string dump) {
    const std::string open = "  <wto_daemon>\n";
    const std::string close = "  </wto_daemon>\n";
    const std::size_t from = dump.find(open);
    const std::size_t to = dump.find(close, from);
    if (from == std::string::npos || to == std::string::npos) return dump;
    dump.erase(from, to + close.size() - from);
    const std::size_t empty = dump.find("<config>\n</config>");
    if (empty != std::string::npos) dump.replace(empty, std::string("<config>\n</config>").size(), "<config />");
    return dump;
  }

  // Runs `step` with the clock read just before it; repeats it (after
  // `prepare` again) if a second boundary fell inside, so tests that depend
  // on exact elapsed seconds do not flake.
  static void AtFixedSecond(const std::function<void(int32_t now)>& prepare, const std::function<void()>& step) {
    for (int attempt = 0; attempt < 20; ++attempt) {
      const int32_t before = wto_get_uptime();
      prepare(before);
      step();
      if (wto_get_uptime() == before) return;
    }
    FAIL() << "the clock ticked during every attempt";
  }
};

}  // namespace wto::test
