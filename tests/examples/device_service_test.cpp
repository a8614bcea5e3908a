// The C example of a device's service: one user's lifecycle through it,
// each step the answer it prints and its exit status, beside the faults
// its ...Result calls report.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <string>
#include <vector>

#include "cfgtreec.h"
#include "fault_helpers.hpp"
#include "sandbox.hpp"
#include "shadow_fixture.hpp"
#include "tree_fixture.hpp"
#include "trees.hpp"
#include "wto.h"

namespace wto::test {
namespace {

namespace sandbox = wto::sandbox;
using sandbox::kPlatformSocket;
using sandbox::kPrivateSocket;

constexpr const char* kPassword = "open sesame";

// What stands around the service when a step runs.
enum class Around {
  kNormal,
  kNoSetting,   // the idle setting removed from the platform tree
  kStale,       // alice's last activity 400 s ago, past the 5 minutes
  kLockHeld,    // another process holds the table lock throughout
  kNoCfgtree,   // no private daemon, and no cfgtree on PATH to start one
};

struct Step {
  const char* what;
  Around around;
  std::string args;
  const char* password;  // standard input, for a login
  std::string out;
  int code;
};

// One table: the steps run in order, each on the table the ones before left.
const std::vector<Step> kSteps = {
    {"wrong_password", Around::kNormal, "login alice 192.0.2.10", "guess", "401 wrong user name or password\n", 1},
    {"unknown_user", Around::kNormal, "login mallory 192.0.2.10", kPassword, "401 wrong user name or password\n", 1},
    {"login", Around::kNormal, "login alice 192.0.2.10", kPassword, "200 alice logged in from 192.0.2.10\n", 0},
    {"active", Around::kNormal, "request alice 192.0.2.10", "", "200 the page for alice\n", 0},
    {"other_address", Around::kNormal, "request alice 198.51.100.7", "",
     "403 this account is in use from another address\n", 1},
    {"bad_address", Around::kNormal, "request alice 1.2.3.4:80", "", "400 empty user name or malformed address\n", 2},
    {"not_logged_in", Around::kNormal, "request carol 192.0.2.10", "",
     "302 to the login page: carol is not logged in\n", 1},
    {"no_setting", Around::kNoSetting, "request alice 192.0.2.10", "", "503 the idle timeout is not configured\n", 3},
    {"still_active", Around::kNormal, "request alice 192.0.2.10", "", "200 the page for alice\n", 0},
    {"timed_out", Around::kStale, "request alice 192.0.2.10", "",
     "302 to the login page: the session ended without activity\n", 1},
    {"logout_after_time_out", Around::kNormal, "logout alice", "", "200 alice was not logged in\n", 0},
    {"login_again", Around::kNormal, "login alice 192.0.2.10", kPassword, "200 alice logged in from 192.0.2.10\n", 0},
    {"logout", Around::kNormal, "logout alice", "", "200 alice logged out\n", 0},
    {"gone", Around::kNormal, "request alice 192.0.2.10", "", "302 to the login page: alice is not logged in\n", 1},
    {"login_bad_address", Around::kNormal, "login alice bogus", kPassword, "400 login: bad user name or address\n", 2},
    {"login_lock_held", Around::kLockHeld, "login alice 192.0.2.10", kPassword,
     "503 login: the login table is busy, try again\n", 3},
    {"logout_lock_held", Around::kLockHeld, "logout alice", "", "503 logout: the login table is busy, try again\n", 3},
    {"login_no_cfgtree", Around::kNoCfgtree, "login alice 192.0.2.10", kPassword,
     "503 login: the login table cannot be used\n", 3},
    {"usage", Around::kNormal, "frob alice", "", "", 2},
};

TEST(DeviceService, AnswersEveryStepOfALogin) {
  sandbox::Reset();
  sandbox::BindFile(ShadowLine("alice", CryptHash("$6$", kPassword)), "/etc/shadow");
  sandbox::StartPlatformTree(5);
  pid_t private_daemon = sandbox::StartDaemon("config", kPrivateSocket);
  for (const Step& step : kSteps) {
    SCOPED_TRACE(step.what);
    std::string env;
    pid_t holder = -1;
    switch (step.around) {
      case Around::kNormal: break;
      case Around::kNoSetting: ASSERT_EQ(cfgtreec_del(kPlatformSocket, 0, WTO_IDLE_SETTING), 0); break;
      case Around::kStale: {
        const std::string stamp = std::to_string(wto_get_uptime() - 400);
        ASSERT_EQ(cfgtreec_set(kPrivateSocket, 0, "/wto/item:1/wto_time", stamp.c_str()), 0);
        break;
      }
      case Around::kLockHeld:
        holder = HoldInChild(0, [] {
          const int fd = ::open(kLockFile, O_RDWR | O_CREAT, 0644);
          return fd >= 0 && lock_reg(fd, F_SETLKW, F_WRLCK, 0, SEEK_SET, 0) == 0;
        });
        break;
      case Around::kNoCfgtree:
        sandbox::Kill(private_daemon, SIGTERM);  // and its socket goes with it
        env = "PATH=/usr/bin:/bin ";
        break;
    }
    int status = -1;
    const std::string out = sandbox::Run("printf '%s\\n' '" + std::string(step.password) + "' | " + env +
                                             DEVICE_SERVICE + " " + step.args + " 2>/dev/null",
                                         &status);
    EXPECT_EQ(out, step.out);
    EXPECT_EQ(sandbox::ExitCode(status), step.code);
    if (holder > 0) sandbox::Kill(holder, SIGKILL);
    if (step.around == Around::kNoSetting) {
      ASSERT_EQ(cfgtreec_set(kPlatformSocket, 0, WTO_IDLE_SETTING, "5"), 0);
    }
    if (step.around == Around::kNoCfgtree) private_daemon = sandbox::StartDaemon("config", kPrivateSocket);
  }
}

}  // namespace
}  // namespace wto::test
