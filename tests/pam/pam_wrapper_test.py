#!/usr/bin/python3
"""pam_wto alone: Debian's pam_wrapper (a service directory of the test's
own instead of /etc/pam.d) and pamtester, inside wto-sandbox, against the
real login table.

Each row of ROWS is a service line's options and steps; each step runs one
pamtester, then checks its exit status, the login table read back with
cfgtreectl, the syslog lines the module sent (pam_wrapper traces them with
their priority: 86 is authpriv.info, 85 authpriv.notice, 84 authpriv.warning,
83 authpriv.err) and, for sessions, the WTO_ADDRESS a later module of the
stack sees in the PAM environment (pam_exec writing env to a file).
Run through ctest (pam_wrapper), which starts it in wto-sandbox.
"""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import time
import traceback

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testing"))
from device import (IDLE, PLATFORM, PRIVATE, Failure, check, ctl, daemon_pid, fresh_device,  # noqa: E402
                    login_table, stop_daemon)

SERVICE_DIR = "/run/pam-test/services"
ENV_LOG = "/run/pam-test/env.log"
PAM_EXEC = "/usr/lib/x86_64-linux-gnu/security/pam_exec.so"
INFO, NOTICE, WARNING, ERR = 86, 85, 84, 83


def write_service(module, options):
    """`options` are the pam_wto lines' arguments; a dict gives the account
    line's, the session line's and a command run between the account check
    and the session ("between": another login of the same user then)."""
    os.makedirs(SERVICE_DIR, exist_ok=True)
    if not isinstance(options, dict):
        options = {"account": options, "session": options}
    between = options.get("between")
    with open(os.path.join(SERVICE_DIR, "wto"), "w", encoding="ascii") as out:
        out.write(f"account required {' '.join([module] + options['account'])}\n"
                  + (f"session required {PAM_EXEC} {between}\n" if between else "")
                  + f"session required {' '.join([module] + options['session'])}\n"
                  f"session optional {PAM_EXEC} log={ENV_LOG} /usr/bin/env\n")
    # Every service pam_wrapper does not find falls back to "other".
    with open(os.path.join(SERVICE_DIR, "other"), "w", encoding="ascii") as out:
        out.write("")


def pamtester(ops, user="alice", rhost=None, path=None, preload=(), arm=None):
    """Runs pamtester; with `arm`, calls arm(pid) with the pid pamtester will
    have before it starts (a shell waits on its input, then execs it)."""
    env = dict(os.environ, PAM_WRAPPER="1", PAM_WRAPPER_SERVICE_DIR=SERVICE_DIR, PAM_WRAPPER_DEBUGLEVEL="3",
               LD_PRELOAD=" ".join(list(preload) + ["libpam_wrapper.so"]))
    if preload:  # the sanitizers' interceptors and RTLD_DEEPBIND do not mix
        env["PAM_WRAPPER_DISABLE_DEEPBIND"] = "1"
    if path is not None:
        env["PATH"] = path
    cmd = ["pamtester", "-v"] + (["-I", f"rhost={rhost}"] if rhost is not None else []) + ["wto", user] + ops
    if os.path.exists(ENV_LOG):
        os.unlink(ENV_LOG)
    # A bound against a hang only: against a daemon that answers nothing,
    # each library call waits out its requests' timeouts.
    if arm is None:
        done = subprocess.run(cmd, capture_output=True, text=True, timeout=120, env=env)
    else:
        proc = subprocess.Popen(["/bin/sh", "-c", 'read go && exec "$@"', "sh"] + cmd, stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
        arm(proc.pid)
        stdout, stderr = proc.communicate("go\n", timeout=120)
        done = subprocess.CompletedProcess(cmd, proc.returncode, stdout, stderr)
    logs = [(int(p), text) for p, text in re.findall(r"SYSLOG\((\d+)\): (.*)", done.stderr)]
    return done, logs


def session_env(name="WTO_ADDRESS"):
    if not os.path.exists(ENV_LOG):
        return None
    with open(ENV_LOG, encoding="utf-8", errors="replace") as f:
        found = re.search(rf"^{name}=(.*)$", f.read(), re.M)
    return found.group(1) if found else ""


def kill_platform_tree():
    stop_daemon(PLATFORM)


def remove_cfgtree_from_path():
    stop_daemon(PRIVATE)
    return "/usr/bin:/bin"


def no_idle_limit():
    check(ctl("set", IDLE, "0").returncode == 0, "cannot set the idle setting to 0")


def wtoctl_login(user, address, path=None):
    env = dict(os.environ, PATH=path) if path else None
    return lambda: subprocess.run(["wtoctl", "login", user, address], check=True, capture_output=True, timeout=10,
                                  env=env)


def aged_login(user, address):
    """A login of `user` from `address` idle for longer than the limit."""
    def age():
        wtoctl_login(user, address)()
        aged = int(time.clock_gettime(time.CLOCK_MONOTONIC)) - 5 * 60 - 1
        check(ctl("set", "/wto/item:1/wto_time", str(aged), sock=PRIVATE).returncode == 0, "cannot age the record")
    return age


def logged_out_flag():
    """The first record's login flag 0: a record that is not active."""
    check(ctl("set", "/wto/item:1/wto_login", "0", sock=PRIVATE).returncode == 0, "cannot set the login flag")


def freeze_table_daemon():
    """alice recorded, then the table's daemon stopped: it still accepts
    connections but answers no request (each times out)."""
    wtoctl_login("alice", "192.0.2.10")()
    os.kill(daemon_pid(PRIVATE), signal.SIGSTOP)


def thaw_table_daemon():
    os.kill(daemon_pid(PRIVATE), signal.SIGCONT)


def step(ops, rhost=None, rc=0, table=None, logs=(), env=None, output=None, user="alice", before=None, after=None,
         tmout=None):
    """`env` and `tmout`: WTO_ADDRESS and WTO_TMOUT in the session ("" for
    none)."""
    return dict(ops=ops, rhost=rhost, rc=rc, table=table or {}, logs=logs, env=env, output=output, user=user,
                before=before, after=after, tmout=tmout)


def open_close(rhost, address):
    """Open records `address` (and sets WTO_ADDRESS); close removes it."""
    return [
        step(["open_session"], rhost, 0, {"alice": address},
             [(INFO, f"recorded the login of alice from {address}")], env=address),
        step(["close_session"], rhost, 0, {}, [(INFO, "ended the record of alice")]),
    ]


ROWS = [
    ("IPv4 remote host", [], open_close("192.0.2.10", "192.0.2.10")),
    ("IPv6 remote host", [], open_close("2001:db8::10", "2001:db8::10")),
    ("IPv6 given in a long form is recorded as inet_ntop writes it", [],
     open_close("2001:DB8:0:0:0:0:0:10", "2001:db8::10")),
    ("IPv4-mapped remote host is recorded as its IPv4 address", [],
     open_close("::ffff:192.0.2.10", "192.0.2.10")),
    ("console login (no remote host): 127.0.0.1", [], open_close(None, "127.0.0.1")),
    ("console login with local=ADDRESS", ["local=192.0.2.99"], open_close(None, "192.0.2.99")),
    ("host name refused", [], [
        step(["open_session"], "host.example", 1, {},
             [(NOTICE, 'refused alice: remote host "host.example" is not a numeric IPv4 or IPv6 address')]),
    ]),
    ("zone id refused", [], [
        step(["open_session"], "fe80::1%eth0", 1, {}, [(NOTICE, 'remote host "fe80::1%eth0" is not a numeric')]),
    ]),
    ("without exclusive, another address passes the account check", [], [
        step(["open_session"], "192.0.2.10", 0, {"alice": "192.0.2.10"}, env="192.0.2.10"),
        step(["acct_mgmt"], "192.0.2.20", 0, {"alice": "192.0.2.10"}),
    ]),
    ("exclusive refuses a second address and passes the same one", ["exclusive"], [
        step(["acct_mgmt", "open_session"], "192.0.2.10", 0, {"alice": "192.0.2.10"},
             [(INFO, "passed alice from 192.0.2.10: not in use from another address (code 2)")]),
        step(["acct_mgmt"], "2001:db8::20", 1, {"alice": "192.0.2.10"},
             [(NOTICE, "refused alice from 2001:db8::20: the account is in use from another address (code 5)")],
             output="This account is in use from another address"),
        step(["acct_mgmt"], "192.0.2.10", 0, {"alice": "192.0.2.10"},
             [(INFO, "passed alice from 192.0.2.10: not in use from another address (code 1)")]),
        step(["acct_mgmt"], "2001:db8::20", 0, {"alice": "192.0.2.10", "bob": "2001:db8::20"}, user="bob",
             before=wtoctl_login("bob", "2001:db8::20")),
    ]),
    ("exclusive with the idle setting 0 still refuses a second address", ["exclusive"], [
        step(["acct_mgmt", "open_session"], "192.0.2.10", 0, {"alice": "192.0.2.10"},
             [(INFO, "passed alice from 192.0.2.10: not in use from another address (code 1)")],
             before=no_idle_limit),
        step(["acct_mgmt", "open_session"], "192.0.2.20", 1, {"alice": "192.0.2.10"},
             [(NOTICE, "refused alice from 192.0.2.20: the account is in use from another address (code 5)")],
             output="This account is in use from another address"),
        step(["acct_mgmt"], "192.0.2.10", 0, {"alice": "192.0.2.10"},
             [(INFO, "passed alice from 192.0.2.10: not in use from another address (code 1)")]),
        step(["acct_mgmt"], "192.0.2.20", 0, {"alice": "192.0.2.10"}, user="bob",
             logs=[(INFO, "passed bob from 192.0.2.20: not in use from another address (code 1)")]),
        step(["acct_mgmt"], "192.0.2.20", 0, {"alice": "192.0.2.10"},
             [(INFO, "passed alice from 192.0.2.20: not in use from another address (code 1)")],
             before=logged_out_flag),
    ]),
    ("exclusive: two logins checked before either opened, the second open is refused", ["exclusive"], [
        step(["acct_mgmt"], "192.0.2.10", 0, {}),
        step(["acct_mgmt"], "192.0.2.20", 0, {}),
        step(["open_session"], "192.0.2.10", 0, {"alice": "192.0.2.10"}, env="192.0.2.10"),
        step(["open_session"], "192.0.2.20", 1, {"alice": "192.0.2.10"},
             [(NOTICE, "refused alice from 192.0.2.20: the account is in use from another address")],
             output="This account is in use from another address"),
    ]),
    ("exclusive on the account line only: a login recorded after the check refuses the session",
     {"account": ["exclusive"], "session": [], "between": f"{shutil.which('wtoctl')} login alice 192.0.2.10"}, [
        step(["acct_mgmt", "open_session"], "192.0.2.20", 1, {"alice": "192.0.2.10"},
             [(INFO, "passed alice from 192.0.2.20: not in use from another address (code 2)"),
              (NOTICE, "refused alice from 192.0.2.20: the account is in use from another address")]),
    ]),
    ("without exclusive, a login from another address is recorded over the first", [], [
        step(["open_session"], "192.0.2.10", 0, {"alice": "192.0.2.10"}),
        step(["open_session"], "192.0.2.20", 0, {"alice": "192.0.2.20"}, env="192.0.2.20"),
    ]),
    ("exclusive: a timed-out record from another address is recorded over", ["exclusive"], [
        step(["open_session"], "192.0.2.20", 0, {"alice": "192.0.2.20"},
             [(INFO, "recorded the login of alice from 192.0.2.20")], before=aged_login("alice", "192.0.2.10")),
    ]),
    ("closing a session leaves a later login from another address alone", [], [
        step(["open_session"], "192.0.2.10", 0, {"alice": "192.0.2.10"}),
        step(["close_session"], "192.0.2.10", 0, {"alice": "::1"},
             [(INFO, "left the record of alice as it is: it is from another address than 192.0.2.10")],
             before=wtoctl_login("alice", "::1")),
        step(["close_session"], "::1", 0, {}, [(INFO, "ended the record of alice from ::1")]),
        step(["close_session"], "::1", 0, {}, [(INFO, "no record of alice to end")]),
    ]),
    ("the session gets the idle limit in seconds as WTO_TMOUT, for any user", [], [
        step(["open_session"], "192.0.2.10", 0, {"alice": "192.0.2.10"}, tmout="300"),
        step(["open_session"], "192.0.2.10", 0, {"alice": "192.0.2.10"}, tmout="", before=no_idle_limit),
        step(["open_session"], "192.0.2.10", 0, {"alice": "192.0.2.10"}, tmout="", before=kill_platform_tree),
    ]),
    ("exclusive, platform tree gone: closed by default", ["exclusive"], [
        step(["acct_mgmt"], "192.0.2.10", 1, {},
             [(ERR, "account check for alice: no idle setting (code 4); refusing (fail=closed)")],
             before=kill_platform_tree),
    ]),
    ("exclusive fail=open, platform tree gone: passes", ["exclusive", "fail=open"], [
        step(["acct_mgmt"], "192.0.2.10", 0, {},
             [(WARNING, "account check for alice: no idle setting (code 4); passing (fail=open)")],
             before=kill_platform_tree),
    ]),
    ("exclusive, the table's daemon answers nothing: closed by default", ["exclusive"], [
        step(["acct_mgmt"], "192.0.2.20", 1, {"alice": "192.0.2.10"},
             [(ERR, "account check for alice: the login table cannot be read; refusing (fail=closed)")],
             before=freeze_table_daemon, after=thaw_table_daemon),
    ]),
    ("exclusive fail=open, the table's daemon answers nothing: passes", ["exclusive", "fail=open"], [
        step(["acct_mgmt"], "192.0.2.20", 0, {"alice": "192.0.2.10"},
             [(WARNING, "account check for alice: the login table cannot be read; passing (fail=open)")],
             before=freeze_table_daemon, after=thaw_table_daemon),
    ]),
    ("fail=closed, the table's daemon cannot start: session refused", ["fail=closed"], [
        step(["open_session"], "192.0.2.10", 1, {},
             [(ERR, "session for alice: the login table's daemon cannot be started: cfgtree is not on the service's "
                    "PATH; refusing (fail=closed)")],
             before=remove_cfgtree_from_path),
    ]),
    ("fail=open (the default without exclusive), daemon cannot start: session passes", [], [
        step(["open_session"], "192.0.2.10", 0, {},
             [(WARNING, "session for alice: the login table's daemon cannot be started: cfgtree is not on the "
                        "service's PATH; passing (fail=open)")],
             before=remove_cfgtree_from_path),
    ]),
    ("a user name the table cannot hold is refused", [], [
        step(["open_session"], "192.0.2.10", 1, {}, [(ERR, "cannot be recorded (over 127 bytes")], user="u" * 128),
        step(["open_session"], "192.0.2.10", 1, {}, [(ERR, 'user name "al?ce" cannot be recorded')],
             user="al\x1bce"),
        step(["open_session"], "192.0.2.10", 1, {}, [(ERR, 'user name "bob?" cannot be recorded')],
             user="bob\x7f"),
    ]),
    ("a UTF-8 user name is recorded as the library records it", [], [
        step(["open_session"], "192.0.2.10", 0, {"jos\u00e9": "192.0.2.10"},
             [(INFO, "recorded the login of jos\u00e9 from 192.0.2.10")], user="jos\u00e9", env="192.0.2.10"),
        step(["close_session"], "192.0.2.10", 0, {}, [(INFO, "ended the record of jos\u00e9 from 192.0.2.10")],
             user="jos\u00e9"),
        step(["close_session"], "192.0.2.10", 0, {}, [(INFO, "ended the record of jos\u00e9 from 192.0.2.10")],
             user="jos\u00e9", before=wtoctl_login("jos\u00e9", "192.0.2.10")),
    ]),
    ("a wrong option is a configuration error", ["local=router.example"], [
        step(["open_session"], None, 1, {}, [(ERR, "bad configuration: local= needs a numeric IPv4 or IPv6")]),
    ]),
    ("an unknown option or value is a configuration error", ["fail=maybe"], [
        step(["open_session"], None, 1, {}, [(ERR, 'bad configuration: unknown option "fail=maybe"')]),
    ]),
    ("an option that is only a prefix is a configuration error", ["exclusively"], [
        step(["acct_mgmt"], None, 1, {}, [(ERR, 'bad configuration: unknown option "exclusively"')]),
    ]),
]


def run_row(module, preload, options, steps):
    fresh_device()
    write_service(module, options)
    for number, s in enumerate(steps, 1):
        where = f"step {number} ({' '.join(s['ops'])} from {s['rhost']})"
        path = s["before"]() if s["before"] else None
        path = path if isinstance(path, str) else None
        try:
            done, logs = pamtester(s["ops"], s["user"], s["rhost"], path, preload)
        finally:
            if s["after"]:
                s["after"]()
        said = done.stdout + "".join(line for line in done.stderr.splitlines(True)
                                     if "PWRAP_" not in line or "SYSLOG" in line)
        check(done.returncode == s["rc"], f"{where}: exit {done.returncode}, wanted {s['rc']}:\n{said}")
        check("ERROR: AddressSanitizer" not in said and "runtime error" not in said, f"{where}: sanitizer:\n{said}")
        table = login_table()
        check(table == s["table"], f"{where}: table {table}, wanted {s['table']}")
        for priority, text in s["logs"]:
            check(any(p == priority and text in t for p, t in logs),
                  f"{where}: no log line ({priority}) {text!r} in {logs}")
        check(all("password" not in t.lower() for _, t in logs), f"{where}: a log line names a password: {logs}")
        if s["env"] is not None:
            check(session_env() == s["env"], f"{where}: WTO_ADDRESS {session_env()!r}, wanted {s['env']!r}")
        if s["tmout"] is not None:
            check(session_env("WTO_TMOUT") == s["tmout"],
                  f"{where}: WTO_TMOUT {session_env('WTO_TMOUT')!r}, wanted {s['tmout']!r}")
        if s["output"] is not None:
            check(s["output"] in said, f"{where}: no {s['output']!r} in:\n{said}")


def arm_fault(action, at):
    """Arms the test daemon's fault hook for request `at` of a process."""
    def arm(pid):
        check(ctl("set", "/.fault", f"{action} {at} {pid}", sock=PRIVATE).returncode == 0, "cannot arm the fault")
    return arm


def fault_sweep(module, preload, faulty_bin):
    """exclusive (so fail=closed): alice active from .10 and the account
    check of alice from .20, with each of the check's requests to the table's
    daemon failed in turn. A failure inside wto_chkTime answers 2, as for no
    login: the check must never pass."""
    fresh_device()
    write_service(module, ["exclusive"])
    stop_daemon(PRIVATE)
    path = f"{faulty_bin}:{os.environ['PATH']}"  # libwto starts the test build of the daemon
    wtoctl_login("alice", "192.0.2.10", path)()
    arm_fault("count", 0)(1)
    check(ctl("get", "/.fault", sock=PRIVATE).stdout.strip() == "0", "the table's daemon is not the test build")
    done, logs = pamtester(["acct_mgmt"], "alice", "192.0.2.20", path, preload, arm=arm_fault("count", 0))
    check(done.returncode != 0, f"the account check passed without a fault: {logs}")
    requests = int(ctl("get", "/.fault", sock=PRIVATE).stdout.strip())
    check(requests > 2, f"the account check made {requests} requests")
    for at in range(1, requests + 1):
        done, logs = pamtester(["acct_mgmt"], "alice", "192.0.2.20", path, preload, arm=arm_fault("fail", at))
        check(done.returncode != 0, f"request {at} of {requests} failed, and the check passed: {logs}")
        check(login_table() == {"alice": "192.0.2.10"}, f"request {at} failed: table {login_table()}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--module", required=True)
    parser.add_argument("--preload", action="append", default=[],
                        help="a library LD_PRELOAD names before pam_wrapper (the ASan runtime)")
    parser.add_argument("--faulty-bin", required=True, help="the folder of the test build of cfgtree")
    args = parser.parse_args()
    check(os.environ.get("WTO_IN_SANDBOX") == "1", "run me in wto-sandbox")
    failed = 0
    module = os.path.abspath(args.module)
    rows = [(name, lambda o=options, s=steps: run_row(module, args.preload, o, s)) for name, options, steps in ROWS]
    rows.append(("exclusive: no failed request of the table's daemon lets the account check pass",
                 lambda: fault_sweep(module, args.preload, os.path.abspath(args.faulty_bin))))
    for name, body in rows:
        try:
            body()
            print(f"ok   {name}")
        except (Failure, subprocess.SubprocessError, OSError) as e:
            failed += 1
            print(f"FAIL {name}: {e}")
            if not isinstance(e, Failure):
                traceback.print_exc()
    print(f"{len(rows) - failed} of {len(rows)} rows passed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
