// One worker's share: a fixed number of operations drawn from its seed,
// each result checked against what this worker knows.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "stress.hpp"
#include "wto.h"

namespace wto::stress {

// Owns users index, index + procs and so on: with 32 processes and 200 users, worker 5 has 5, 37,
// up to 197. As no other worker logs these in or out, in[k] predicts the answer for own[k].
WorkerReport RunWorker(const Options& options, int index) {
  WorkerReport report;
  std::vector<int> own;
  for (int u = index; u < options.users; u += options.procs) own.push_back(u);
  std::vector<bool> in(own.size(), false);
  // Seed and index alone fix a worker's draws; how the workers interleave still varies from run to
  // run.
  std::mt19937 rng(options.seed * 7919u + static_cast<unsigned>(index));
  // The remainder goes to the lowest indexes: 6410 operations over 32 processes give workers 0 to
  // 9 201 each and the others 200.
  const long share = options.ops / options.procs + (index < options.ops % options.procs ? 1 : 0);
  const auto violation = [&](const char* what, int u, int got) {
    ++report.violations;
    std::fprintf(stderr, "wto-stress: worker %d: %s %s gave %d\n", index, what, UserName(u).c_str(), got);
  };
  auto started = std::chrono::steady_clock::now();
  const auto timed = [&] {
    const auto now = std::chrono::steady_clock::now();
    const long ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - started).count();
    report.longest_ms = std::max(report.longest_ms, ms);
    started = now;
  };
  // timed() sits in the loop header so that the continue below passes through it too.
  for (long op = 0; op < share; ++op, ++report.ops, timed()) {
    if (options.done != nullptr) options.done->fetch_add(1, std::memory_order_relaxed);
    const unsigned roll = rng() % 100;
    // With more processes than users some workers own nobody; they must skip the modulo by zero,
    // and do only the shared operations.
    const std::size_t k = own.empty() ? 0 : rng() % own.size();
    if (own.empty() || roll >= 90) {
      // Everybody's business: a check of any user, the purge, the reset.
      const int u = static_cast<int>(rng() % static_cast<unsigned>(options.users));
      // For a worker with users, rolls 90, 93, 96 and 99 purge, 97 resets, and the other five
      // check.
      if (roll % 3 == 0) {
        wto_delTimeoutNode();
      } else if (roll % 3 == 1 && roll >= 97) {
        wto_resetTime();
      } else {
        const int code = wto_chkTime(UserName(u).c_str(), UserAddress(u).c_str());
        // The owner may log this user in or out at any moment, so both answers are right; any
        // other code is not.
        if (code != WTO_ACTIVE && code != WTO_NOT_LOGGED_IN) violation("check of another's user", u, code);
      }
      continue;
    }
    const int u = own[k];
    const std::string name = UserName(u);
    const std::string ip = UserAddress(u);
    if (roll < 35) {
      // No result is looked at here; a login that did not take shows in a later check or in the
      // final table.
      wto_setTime(name.c_str(), ip.c_str());
      in[k] = true;
    } else if (roll < 50) {
      wto_delTime(name.c_str());
      in[k] = false;
    } else if (roll < 75) {
      const int code = wto_chkTime(name.c_str(), ip.c_str());
      if (code != (in[k] ? WTO_ACTIVE : WTO_NOT_LOGGED_IN)) violation("check", u, code);
    } else if (roll < 82) {
      // Counts on no user having this address. in[k] stays as it is, because a refused check must
      // not end the login.
      const int code = wto_chkTime(name.c_str(), "192.0.2.1");
      if (code != (in[k] ? WTO_OTHER_ADDRESS : WTO_NOT_LOGGED_IN)) violation("check from another address", u, code);
    } else {
      const int elapsed = wto_getTime(name.c_str(), ip.c_str());
      // Only the sign is compared: any idle time from 0 up counts as logged in, anything negative
      // as not.
      if ((elapsed >= 0) != in[k]) violation("getTime", u, elapsed);
    }
  }
  for (std::size_t i = 0; i < own.size(); ++i)
    if (in[i]) report.logged_in.push_back(own[i]);
  return report;
}

}  // namespace wto::stress
