// wtoctl: for each invocation, the table before, the line it prints, its
// exit status and the table after.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "cfgtreec.h"
#include "sandbox.hpp"
#include "test_helpers.hpp"
#include "trees.hpp"
#include "wto.h"

namespace wto::test {
namespace {

namespace sandbox = wto::sandbox;

// The programs and libraries under test: the build's, or those a build
// against a device's client staged (the environment names them then).
std::string Staged(const char* name, const char* built) {
  const char* staged = std::getenv(name);
  return staged != nullptr && staged[0] != '\0' ? staged : built;
}
std::string WtoctlProgram() { return Staged("WTO_TEST_WTOCTL", WTOCTL); }
using sandbox::kPlatformSocket;
using sandbox::kPrivateSocket;

// How wtoctl is run.
enum class Env {
  kNormal,
  kOtherUid,     // as uid 65534, with root's daemon serving the table
  kNoCfgtree,    // no daemon and no cfgtree on PATH
  kNeverUp,      // a cfgtree on PATH that exits at once
  kRefused,      // the socket is there, nobody listens, and no cfgtree to start
  kRefuseWrites, // the tree refuses every write for good (no room)
  kMinusOne,     // a client that gives -1 for every failure (no node, no daemon alike)
  kMinusOneCountPast,  // the same, and a count one past the items
  kMinusOneAfterLogoutAll,  // the same, after a logout-all of an empty table
  kNoPlatform,   // no platform tree: no idle setting
  kNoSetting,    // the platform tree without the idle setting
  kNotANumber,   // the idle setting reads "abc"
  kIdleZero,     // the idle setting is 0: no timeout
};

struct Seed {
  const char* name;
  const char* ip;
  int idle_seconds;
};

struct Case {
  const char* what;
  std::vector<Seed> before;
  Env env;
  std::string args;
  std::string out;  // standard output, exactly
  int code;
  std::string err;    // a part of standard error ("" for none at all)
  std::string after;  // the names in the table afterwards, comma-separated
};

std::string Ctl(const std::string& args) {
  return std::string("cfgtreectl -s ") + kPrivateSocket + " " + args + " >/dev/null";
}

void SeedTable(const std::vector<Seed>& records) {
  const int32_t now = wto_get_uptime();
  std::string script = Ctl("set /wto/count " + std::to_string(records.size()));
  int index = 1;
  for (const Seed& r : records) {
    const std::string item = "/wto/item:" + std::to_string(index++) + "/";
    script += " && " + Ctl("set " + item + "name '" + r.name + "'") + " && " + Ctl("set " + item + "wto_ip " + r.ip) +
              " && " + Ctl("set " + item + "wto_time " + std::to_string(now - r.idle_seconds)) + " && " +
              Ctl("set " + item + "wto_login 1");
  }
  int status = -1;
  sandbox::Run(script, &status);
  ASSERT_EQ(status, 0) << script;
}

std::string Names() {
  const std::string get = std::string("cfgtreectl -s ") + kPrivateSocket + " get ";
  return sandbox::Run("n=$(" + get + "/wto/count 2>/dev/null || echo 0); i=1; while [ $i -le $n ]; do " + get +
                      "/wto/item:$i/name; i=$((i+1)); done | paste -sd, -");
}

// The seconds of idle time a line shows depend on when the clock ticks; the
// table compares everything else, WtoctlIdle.SecondsCount the figures themselves.
std::string WithoutSeconds(const std::string& text) {
  static const std::regex seconds(R"((time = |"idle_seconds":|idle for )-?[0-9]+)");
  return std::regex_replace(text, seconds, "$1N");
}

std::string Command(const Case& c) {
  std::string wtoctl = WtoctlProgram() + " " + c.args;
  switch (c.env) {
    case Env::kOtherUid:
      // The build tree may be closed to other users (a checkout under
      // /root): that uid runs copies from the sandbox's own /run.
      return "mkdir -p /run/other && cp " + WtoctlProgram() + " " + Staged("WTO_TEST_WTO_LIB", WTO_LIB) + " " +
             Staged("WTO_TEST_CLIENT_LIB", CFGTREEC_LIB) +
             " /run/other/ && chmod -R a+rX /run/other && setpriv --reuid=65534 --regid=65534 --clear-groups "
             "env LD_LIBRARY_PATH=/run/other /run/other/wtoctl " + c.args;
    case Env::kNoCfgtree:
    case Env::kRefused: return "PATH=/usr/bin:/bin " + wtoctl;
    case Env::kNeverUp: return "mkdir -p /run/fake && printf '#!/bin/sh\\nexit 0\\n' >/run/fake/cfgtree && "
                               "chmod +x /run/fake/cfgtree && PATH=/run/fake:/usr/bin:/bin " + wtoctl;
    case Env::kRefuseWrites:
      return "ASAN_OPTIONS=verify_asan_link_order=0 LD_PRELOAD=" + std::string(REFUSE_WRITES) + " " + wtoctl;
    case Env::kMinusOne:
    case Env::kMinusOneCountPast:
    case Env::kMinusOneAfterLogoutAll:
      return "ASAN_OPTIONS=verify_asan_link_order=0 LD_PRELOAD=" + std::string(MINUS_ONE_CLIENT) + " " + wtoctl;
    case Env::kNormal:
    case Env::kNoPlatform:
    case Env::kNoSetting:
    case Env::kNotANumber:
    case Env::kIdleZero: break;
  }
  return wtoctl;
}

class Wtoctl : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    sandbox::Reset();
    if (GetParam().env != Env::kNoPlatform) {
      sandbox::StartPlatformTree(GetParam().env == Env::kIdleZero ? 0 : 5);
    }
    if (GetParam().env == Env::kNoSetting) {
      ASSERT_EQ(cfgtreec_del(kPlatformSocket, 0, WTO_IDLE_SETTING), 0);
    } else if (GetParam().env == Env::kNotANumber) {
      ASSERT_EQ(cfgtreec_set(kPlatformSocket, 0, WTO_IDLE_SETTING, "abc"), 0);
    }
    const pid_t private_daemon = sandbox::StartDaemon("config", kPrivateSocket);
    SeedTable(GetParam().before);
    if (GetParam().env == Env::kMinusOneCountPast) {
      ASSERT_EQ(cfgtreec_set(kPrivateSocket, 0, "/wto/count", std::to_string(GetParam().before.size() + 1).c_str()), 0);
    } else if (GetParam().env == Env::kMinusOneAfterLogoutAll) {
      int status = -1;
      EXPECT_EQ(sandbox::Run(Command({"", {}, Env::kMinusOne, "logout-all", "", 0, "", ""}), &status),
                "removed every record\n");
      ASSERT_EQ(sandbox::ExitCode(status), 0);
    }
    if (GetParam().env == Env::kNoCfgtree || GetParam().env == Env::kNeverUp) {
      sandbox::Kill(private_daemon, SIGTERM);  // and its socket goes with it
    } else if (GetParam().env == Env::kRefused) {
      sandbox::Kill(private_daemon, SIGKILL);  // the socket stays behind
    }
  }
};

TEST_P(Wtoctl, PrintsOneLineAndExits) {
  const Case& c = GetParam();
  if (c.env == Env::kOtherUid && ::geteuid() != 0) {
    GTEST_SKIP() << "needs root to run as another uid";
  }
  int status = -1;
  const std::string err_file = "/run/wtoctl.err";
  const std::string out = sandbox::Run(Command(c) + " 2>" + err_file, &status);
  const std::string err = sandbox::Run("cat " + err_file);
  EXPECT_EQ(sandbox::ExitCode(status), c.code) << "stderr: " << err;
  EXPECT_EQ(WithoutSeconds(out), WithoutSeconds(c.out)) << out;
  if (c.err.empty()) {
    EXPECT_EQ(err, "");
  } else {
    EXPECT_NE(err.find(c.err), std::string::npos) << err;
    // One line, and for a usage error at most the pointer to --help.
    const auto lines = std::count(err.begin(), err.end(), '\n');
    EXPECT_TRUE(lines == 1 || (c.code == 2 && lines == 2)) << err;
  }
  if (c.env != Env::kOtherUid && c.env != Env::kNoCfgtree && c.env != Env::kNeverUp && c.env != Env::kRefused) {
    EXPECT_EQ(Names(), c.after + "\n");
  }
}

const std::vector<Seed> kAliceBob = {{"alice", "192.0.2.10", 10}, {"bob", "2001:db8::5", 20}};
const std::vector<Seed> kOneStale = {{"alice", "192.0.2.10", 10}, {"old", "192.0.2.99", 400}, {"bob", "::1", 20}};

const Case kCases[] = {
    {"login", {}, Env::kNormal, "login alice 192.0.2.10", "alice logged in from 192.0.2.10\n", 0, "", "alice"},
    {"login_again_moves", kAliceBob, Env::kNormal, "login bob 192.0.2.7", "bob logged in from 192.0.2.7\n", 0, "",
     "alice,bob"},
    {"login_bad_address", {}, Env::kNormal, "login bob notanip", "", 2, "not an IPv4 or IPv6 address: 'notanip'", ""},
    {"login_empty_name", {}, Env::kNormal, "login '' 192.0.2.10", "", 2, "a user name cannot be empty", ""},
    {"login_long_name", {}, Env::kNormal, "login " + std::string(128, 'n') + " 192.0.2.10", "", 2,
     "at most 127 characters", ""},
    // The name is not echoed back: it would drive the terminal.
    {"login_control_byte_in_name", {}, Env::kNormal, "login \"$(printf 'bob\\033[2J')\" 192.0.2.10", "", 2,
     "a user name has no control characters: '...'", ""},
    {"login_utf8_name", {}, Env::kNormal, "login jos\xc3\xa9 192.0.2.10", "jos\xc3\xa9 logged in from 192.0.2.10\n", 0,
     "", "jos\xc3\xa9"},
    {"login_port_is_no_address", {}, Env::kNormal, "login bob 1.2.3.4:80", "", 2, "not an IPv4", ""},
    {"check_active", kAliceBob, Env::kNormal, "check alice 192.0.2.10", "1 active: last activity refreshed\n", 0, "",
     "alice,bob"},
    {"check_other_address", kAliceBob, Env::kNormal, "check alice 192.0.2.11",
     "5 logged in from another address; nothing changed\n", 1, "", "alice,bob"},
    {"check_no_record", kAliceBob, Env::kNormal, "check carol 192.0.2.10", "2 not logged in\n", 1, "", "alice,bob"},
    {"check_timed_out", kOneStale, Env::kNormal, "check old 192.0.2.99", "6 timed out: the record was removed\n", 1,
     "", "alice,bob"},
    // With no timeout every request is active, and nothing is refreshed.
    {"check_idle_zero_no_record", kAliceBob, Env::kIdleZero, "check nobody 192.0.2.1",
     "1 active: the idle setting is 0, so every request is active (no record of this user)\n", 0, "", "alice,bob"},
    {"check_idle_zero", kAliceBob, Env::kIdleZero, "check alice 192.0.2.10",
     "1 active: the idle setting is 0, so every request is active (last activity not refreshed)\n", 0, "",
     "alice,bob"},
    // An address as typed, not as the other programs write it: stored and
    // compared as typed, with a warning.
    {"login_address_not_as_written", {}, Env::kNormal, "login bob 2001:DB8:0::5",
     "bob logged in from 2001:DB8:0::5\n", 0,
     "wtoctl: warning: '2001:DB8:0::5' is used as typed; pam_wto and the web admin write this address as "
     "'2001:db8::5', and addresses are compared as text",
     "bob"},
    {"check_mapped_address_warns", kAliceBob, Env::kNormal, "check alice ::ffff:192.0.2.10",
     "5 logged in from another address; nothing changed\n", 1,
     "wtoctl: warning: '::ffff:192.0.2.10' is used as typed; pam_wto and the web admin write this address as "
     "'192.0.2.10'",
     "alice,bob"},
    {"check_bad_address", kAliceBob, Env::kNormal, "check alice bogus", "", 2, "not an IPv4 or IPv6 address", "alice,bob"},
    {"check_no_platform_tree", kAliceBob, Env::kNoPlatform, "check alice 192.0.2.10",
     "4 no idle setting: /system_mgr/idle/time reads as -1 (missing from the platform tree, not a number, "
     "or -1; or the platform tree is not running)\n", 1, "",
     "alice,bob"},
    {"check_setting_missing", kAliceBob, Env::kNoSetting, "check alice 192.0.2.10",
     "4 no idle setting: /system_mgr/idle/time reads as -1 (missing from the platform tree, not a number, "
     "or -1; or the platform tree is not running)\n", 1, "", "alice,bob"},
    {"check_setting_not_a_number", kAliceBob, Env::kNotANumber, "check alice 192.0.2.10",
     "4 no idle setting: /system_mgr/idle/time reads as -1 (missing from the platform tree, not a number, "
     "or -1; or the platform tree is not running)\n", 1, "", "alice,bob"},
    {"login_no_setting_warns", {}, Env::kNoSetting, "login alice 192.0.2.10", "alice logged in from 192.0.2.10\n", 0,
     "wtoctl: warning: no idle setting, so every check answers 4: /system_mgr/idle/time reads as -1", "alice"},
    {"idle", kAliceBob, Env::kNormal, "idle bob 2001:db8::5", "bob idle for 20 seconds\n", 0, "", "alice,bob"},
    {"idle_no_record", kAliceBob, Env::kNormal, "idle carol 192.0.2.10", "no record of carol\n", 1, "", "alice,bob"},
    {"idle_bad_address", kAliceBob, Env::kNormal, "idle alice bogus", "", 2, "not an IPv4 or IPv6 address", "alice,bob"},
    {"logout", kAliceBob, Env::kNormal, "logout alice", "alice logged out\n", 0, "", "bob"},
    {"logout_no_record", kAliceBob, Env::kNormal, "logout carol", "no record of carol\n", 1, "", "alice,bob"},
    {"logout_empty_name", kAliceBob, Env::kNormal, "logout ''", "", 2, "a user name cannot be empty", "alice,bob"},
    {"logout_all", kAliceBob, Env::kNormal, "logout-all", "removed every record\n", 0, "", ""},
    {"logout_all_empty", {}, Env::kNormal, "logout-all", "removed every record\n", 0, "", ""},
    {"reset", kAliceBob, Env::kNormal, "reset", "restarted every idle clock\n", 0, "", "alice,bob"},
    {"purge", kOneStale, Env::kNormal, "purge", "purged the records idle for more than 5 minutes\n", 0, "",
     "alice,bob"},
    {"purge_nothing_old", kAliceBob, Env::kNormal, "purge", "purged the records idle for more than 5 minutes\n", 0,
     "", "alice,bob"},
    {"purge_no_setting", kOneStale, Env::kNoPlatform, "purge",
     "purged nothing (no idle setting in the platform tree)\n", 0, "", "alice,old,bob"},
    {"show_empty_prints_nothing", {}, Env::kNormal, "show", "", 0, "", ""},
    {"show", {{"alice", "192.0.2.10", 0}}, Env::kNormal, "show",
     "name = alice\nip = 192.0.2.10\ntime = 0\nlogin = 1\n\nsystem timeout is (300) sec\n", 0, "", "alice"},
    {"show_json_empty", {}, Env::kNormal, "show --json",
     "{\"timeout_minutes\":5,\"timeout_seconds\":300,\"users\":[]}\n", 0, "", ""},
    {"show_json", {{"alice", "192.0.2.10", 0}, {"b\"ob", "::1", 0}}, Env::kNormal, "show --json",
     "{\"timeout_minutes\":5,\"timeout_seconds\":300,\"users\":[{\"name\":\"alice\",\"ip\":\"192.0.2.10\","
     "\"idle_seconds\":0,\"login\":1},{\"name\":\"b\\\"ob\",\"ip\":\"::1\",\"idle_seconds\":0,\"login\":1}]}\n",
     0, "", "alice,b\"ob"},
    {"show_json_no_setting", {}, Env::kNoPlatform, "show --json",
     "{\"timeout_minutes\":null,\"timeout_seconds\":null,\"users\":[]}\n", 0, "", ""},
    {"show_bad_option", {}, Env::kNormal, "show --xml", "", 2, "show takes only --json", ""},
    {"version", {}, Env::kNormal, "--version", std::string("wtoctl (libwto) ") + WTO_VERSION_STRING + "\n", 0, "", ""},
    {"unknown_command", {}, Env::kNormal, "bogus", "", 2, "wtoctl: unknown command 'bogus'\nTry 'wtoctl --help'.\n",
     ""},
    {"missing_argument", {}, Env::kNormal, "login alice", "", 2,
     "wtoctl: login takes 2 arguments (NAME IP), not 1\nTry 'wtoctl --help'.\n", ""},
    {"extra_argument", {}, Env::kNormal, "show --json x", "", 2,
     "wtoctl: show takes at most 1 argument ([--json]), not 2\nTry 'wtoctl --help'.\n", ""},
    {"no_command", {}, Env::kNormal, "", "", 2, "wtoctl: no command given\nTry 'wtoctl --help'.\n", ""},
    {"other_uid", kAliceBob, Env::kOtherUid, "show", "", 3, "permission denied for uid 65534", ""},
    {"other_uid_login", kAliceBob, Env::kOtherUid, "login eve 192.0.2.66", "", 3, "permission denied for uid 65534",
     ""},
    {"no_cfgtree_on_path", {}, Env::kNoCfgtree, "logout alice", "", 3, "cfgtree is not on PATH", ""},
    {"daemon_never_comes_up", {}, Env::kNeverUp, "show", "", 3, "did not come up", ""},
    {"daemon_refuses", kAliceBob, Env::kRefused, "logout alice", "", 3, "not answering", ""},
    // A tree with no room: the library undoes the change and says so.
    {"login_not_kept", {}, Env::kRefuseWrites, "login alice 192.0.2.10", "", 4,
     "the login did not take: the private tree failed the change", ""},
    {"reset_not_kept", kAliceBob, Env::kRefuseWrites, "reset", "", 4,
     "reset did not take: the private tree failed the change", "alice,bob"},
    // A refresh that cannot be stored vouches for nothing.
    {"check_not_kept", kAliceBob, Env::kRefuseWrites, "check alice 192.0.2.10", "2 not logged in\n", 1, "",
     "alice,bob"},
    {"logout_not_kept", kAliceBob, Env::kRefuseWrites, "logout alice", "", 4,
     "the logout did not take: the private tree failed the change", "alice,bob"},
    // A client that gives -1 for every failure: the library tells a missing
    // node from a failed daemon itself.
    {"login_count_past_items_minus_one", kAliceBob, Env::kMinusOneCountPast, "login carol 192.0.2.30",
     "carol logged in from 192.0.2.30\n", 0, "", "alice,bob,carol"},
    {"check_count_past_items_minus_one", kAliceBob, Env::kMinusOneCountPast, "check bob 2001:db8::5",
     "1 active: last activity refreshed\n", 0, "", "alice,bob"},
    // Its delete of a table that is not there fails too, and has its effect.
    {"login_after_logout_all_of_empty_minus_one", {}, Env::kMinusOneAfterLogoutAll, "login alice 192.0.2.10",
     "alice logged in from 192.0.2.10\n", 0, "", "alice"},
    {"logout_no_record_refused", kAliceBob, Env::kRefuseWrites, "logout carol", "no record of carol\n", 1, "",
     "alice,bob"},
    {"purge_not_kept", kOneStale, Env::kRefuseWrites, "purge", "", 4,
     "the purge did not take: the private tree failed the change", "alice,old,bob"},
    {"login_beside_others_not_kept", kAliceBob, Env::kRefuseWrites, "login carol 192.0.2.30", "", 4,
     "the login did not take: the private tree failed the change", "alice,bob"},
};

// On a terminal an empty table is said to be empty, with the timeout; to a
// pipe it stays empty output (show_empty_prints_nothing).
TEST(WtoctlShow, AnEmptyTableOnATerminalIsSaidToBeEmpty) {
  sandbox::Reset();
  sandbox::StartPlatformTree(5);
  sandbox::StartDaemon("config", kPrivateSocket);
  const std::string on_terminal = "script -qec '" + WtoctlProgram() + " show' /dev/null | tr -d '\\r'";
  int status = -1;
  EXPECT_EQ(sandbox::Run(on_terminal, &status), "the table is empty; system timeout is (300) sec\n");
  EXPECT_EQ(sandbox::ExitCode(status), 0);
  ASSERT_EQ(cfgtreec_del(kPlatformSocket, 0, WTO_IDLE_SETTING), 0);
  EXPECT_EQ(sandbox::Run(on_terminal, &status),
            "the table is empty; no idle setting: /system_mgr/idle/time reads as -1 (missing from the "
            "platform tree, not a number, or -1; or the platform tree is not running)\n");
  EXPECT_EQ(sandbox::ExitCode(status), 0);
}

// The help names every command and option, on standard output.
TEST(WtoctlHelp, ListsEveryCommandAndOption) {
  for (const char* option : {"--help", "-h", "help", "--help extra"}) {
    int status = -1;
    const std::string help = sandbox::Run(WtoctlProgram() + " " + option + " 2>/dev/null", &status);
    EXPECT_EQ(sandbox::ExitCode(status), 0);
    for (const char* word : {"login NAME IP", "check NAME IP", "idle NAME IP", "logout NAME", "logout-all", "reset",
                             "purge", "show [--json]", "passwd NAME", "-h, --help", "--version", "Exit status"}) {
      EXPECT_NE(help.find(word), std::string::npos) << option << " lacks " << word;
    }
  }
}

// How bob's record is made, and the idle seconds wtoctl then shows (or one
// more, when the clock ticks in between).
struct IdleCase {
  const char* what;
  std::string login_clock;  // when set, a login made under this prefix ...
  int seeded_idle;          // ... else the stamp this many seconds before now
  int seconds;
};

const IdleCase kIdleCases[] = {
    {"behind", "", 20, 20},
    // Stamped ahead of wtoctl's clock: the elapsed time is negative.
    {"ahead", "", -7200, -7200},
    // -1 is also wto_getTime's "no record".
    {"one_second_ahead", "", -1, -1},
    // A caller in a time namespace whose monotonic clock is two hours ahead.
    {"stamped_in_a_clock_ahead", "unshare --time --monotonic 7200 ", 0, -7200},
};

TEST(WtoctlIdle, SecondsCount) {
  for (const IdleCase& c : kIdleCases) {
    SCOPED_TRACE(c.what);
    sandbox::Reset();
    sandbox::StartDaemon("system", kPlatformSocket);
    sandbox::StartDaemon("config", kPrivateSocket);
    if (c.login_clock.empty()) {
      SeedTable({{"bob", "::1", c.seeded_idle}});
    } else {
      int status = -1;
      sandbox::Run(c.login_clock + WtoctlProgram() + " login bob ::1 >/dev/null", &status);
      ASSERT_EQ(status, 0);
    }
    const std::string idle = sandbox::Run(WtoctlProgram() + " idle bob ::1");
    const auto line = [](int n) { return "bob idle for " + std::to_string(n) + (n == 1 ? " second\n" : " seconds\n"); };
    EXPECT_TRUE(idle == line(c.seconds) || idle == line(c.seconds + 1)) << idle;
    const std::string json = sandbox::Run(WtoctlProgram() + " show --json");
    const auto field = [](int n) { return "\"idle_seconds\":" + std::to_string(n) + ","; };
    EXPECT_TRUE(json.find(field(c.seconds)) != std::string::npos ||
                json.find(field(c.seconds + 1)) != std::string::npos)
        << json;
  }
}

INSTANTIATE_TEST_SUITE_P(Invocations, Wtoctl, ::testing::ValuesIn(kCases), sandbox::TestName<Case>);

}  // namespace
}  // namespace wto::test
