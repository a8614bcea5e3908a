// What the hostile-case tests share: each case states the bound the daemon
// must keep while it lasts: a reply to a fresh client within a second, the
// result of the request, and its memory as /proc shows it.
#pragma once

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "raw_client.hpp"
#include "sandbox.hpp"
#include "test_helpers.hpp"

namespace wto::test::platform {

using namespace ::cfgtree;  // the daemon's internals under test

namespace sandbox = wto::sandbox;
using wto::sandbox::Ask;
using wto::sandbox::RawConnect;
using wto::sandbox::RawReply;
using wto::sandbox::ReadReply;
using wto::sandbox::SendBytes;
using wto::sandbox::Stat;
using wto::sandbox::TestName;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

using sandbox::kSanitized;

inline const std::string kSock = "/run/hostile.sock";
inline constexpr auto kFreshBound = milliseconds(1000);

// A fresh client's GET of /kept, timed.
struct Probe {
  bool ok = false;
  std::string value;
  milliseconds took{};
};

inline Probe FreshGet(const std::string& socket = kSock) {
  const auto start = Clock::now();
  const RawReply reply = Ask(socket, wire::Op::kGet, "/kept");
  return {reply.ok && reply.status == 0, reply.payload,
          std::chrono::duration_cast<milliseconds>(Clock::now() - start)};
}

inline void ExpectFreshClientServed(const std::string& socket = kSock) {
  const Probe probe = FreshGet(socket);
  EXPECT_TRUE(probe.ok) << "a fresh client is not served";
  EXPECT_EQ(probe.value, "yes") << "the tree was not kept";
  EXPECT_LT(probe.took, kFreshBound);
}

inline bool Readable(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, timeout_ms) == 1;
}

// Waits until the daemon's connection count stays put for a while.
inline long SettledConnections(const std::string& socket = kSock) {
  long last = -2;
  for (int same = 0, i = 0; same < 3 && i < 400; ++i) {
    std::this_thread::sleep_for(milliseconds(50));
    const long now = Stat(socket, "connections");
    same = now == last ? same + 1 : 0;
    last = now;
  }
  return last - 1;  // less the asking connection itself
}

class Hostile : public ::testing::Test {
 protected:
  void SetUp() override {
    sandbox::Reset();
    pid_ = sandbox::StartDaemon("cfg", kSock);
    ASSERT_EQ(Ask(kSock, wire::Op::kSet, "/kept", "yes").status, 0);
  }
  pid_t pid_ = -1;
};


using sandbox::WriteFile;

// The number after `key` on the line of /proc/PID/FILE that starts with
// it, or -1.
inline long ProcNumber(pid_t pid, const std::string& file, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  }
  return -1;
}

// The most resident memory the process has had, in KiB.
inline long PeakKiB(pid_t pid) { return ProcNumber(pid, "status", "VmHWM:"); }


}  // namespace wto::test::platform
