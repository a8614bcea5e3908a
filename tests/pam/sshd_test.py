#!/usr/bin/python3
"""pam_wto end to end: a real sshd (Debian's openssh-server) started inside
wto-sandbox with a configuration of its own, on a free port of 127.0.0.1 and
::1, its own /etc/pam.d/sshd, passwd, shadow and /etc/profile bound over the
sandbox's /etc, and host and user keys made now. The shell of each login is
driven in tmux; every wait is on a condition (the port answering, text in the
pane, the table), with a bound.

The steps run in order, each on what the earlier left: a login appears in
the table and on the web admin's /sessions page; a second login from [::1]
is refused (exclusive); logging out ends the record; a session that never
reached a prompt (ssh -N) and timed out leaves a later login from [::1]
alone when it closes; `wtoctl logout` and a record aged past the limit end
the open shell at its next prompt; a user other than root gets TMOUT. The syslog
lines of each step are read from the sandbox's syslog daemon.
Run through ctest (pam_sshd).
"""
import argparse
import http.client
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import time
import traceback
from urllib.parse import urlencode

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testing"))
from device import IDLE, PRIVATE, Failure, check, ctl, fresh_device, login_table, wait_for  # noqa: E402
from device import Syslog as SyslogFixture  # noqa: E402

HERE = "/run/sshd-test"
USER = "admin"  # uid 0, as a device's administrators are: see the README
OTHER_USER = "carol"  # uid 1001: a user the table's daemon does not serve
WEB_USER = "webadmin"
WEB_PASSWORD = "web-Secret-1"
PROMPT = "wto-test$ "
IDLE_MINUTES = 5


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, timeout=30, check=True, **kw)


def bind(content, target, mode=0o644):
    source = os.path.join(HERE, "etc", target.strip("/").replace("/", "_"))
    with open(source, "w", encoding="utf-8") as out:
        out.write(content)
    os.chmod(source, mode)
    run(["mount", "--bind", source, target])


def free_port():
    """A port free on both loopback addresses at the time of asking."""
    for _ in range(50):
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as v4:
            v4.bind(("127.0.0.1", 0))
            port = v4.getsockname()[1]
            try:
                with socket.socket(socket.AF_INET6, socket.SOCK_STREAM) as v6:
                    v6.bind(("::1", port))
                    return port
            except OSError:
                continue
    raise Failure("no port free on both 127.0.0.1 and ::1")


def banner(host, port):
    try:
        with socket.create_connection((host, port), timeout=2) as s:
            return s.recv(64).startswith(b"SSH-2.0-")
    except OSError:
        return False


class Device:
    """The fixtures, sshd and the web admin of one run."""

    def __init__(self, bin_dir, module, profile_script, preload):
        self.bin_dir = bin_dir
        self.preload = preload
        shutil.rmtree(HERE, ignore_errors=True)
        for d in ("etc", "home", "keys"):
            os.makedirs(os.path.join(HERE, d))
        os.makedirs("/run/sshd", mode=0o755, exist_ok=True)  # privilege separation's empty chroot
        # sshd writes every login to wtmp and lastlog: the sandbox's own.
        run(["mount", "-t", "tmpfs", "-o", "mode=0755", "tmpfs", "/var/log"])
        fresh_device(str(IDLE_MINUTES))
        self.make_users()
        self.make_keys()
        bind(f"account required {module} exclusive\n"
             f"session required {module}\n"
             "auth required pam_deny.so\n"
             "password required pam_deny.so\n", "/etc/pam.d/sshd")
        # A device's /etc/profile sources its profile.d; this one the script
        # under test, with the build's programs on PATH.
        bind(f'PATH="{bin_dir}:$PATH"\nexport PATH\nPS1="{PROMPT}"\n. "{profile_script}"\n', "/etc/profile")
        self.port = free_port()
        self.start_sshd()
        self.web = None
        self.first_shell = None

    def make_users(self):
        bind("root:x:0:0:root:/root:/bin/bash\n"
             f"{USER}:x:0:0:device administrator:{HERE}/home:/bin/bash\n"
             f"{WEB_USER}:x:1000:1000::/nonexistent:/usr/sbin/nologin\n"
             f"{OTHER_USER}:x:1001:1001::{HERE}/home:/bin/bash\n"
             "sshd:x:100:65534::/run/sshd:/usr/sbin/nologin\n"
             "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n", "/etc/passwd")
        bind("root:x:0:\nnogroup:x:65534:\n", "/etc/group")
        web_line = run([os.path.join(self.bin_dir, "webadmin-shadow-line"), WEB_USER],
                       input=WEB_PASSWORD + "\n").stdout
        # "*": no password at all; the administrator logs in with a key.
        bind(f"root:*:19000:0:99999:7:::\n{USER}:*:19000:0:99999:7:::\n{OTHER_USER}:*:19000:0:99999:7:::\n"
             + web_line, "/etc/shadow", 0o600)

    def make_keys(self):
        self.host_key = os.path.join(HERE, "keys", "host_ed25519")
        self.user_key = os.path.join(HERE, "keys", "id_ed25519")
        for key in (self.host_key, self.user_key):
            run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key])
        shutil.copy(self.user_key + ".pub", os.path.join(HERE, "keys", "authorized_keys"))

    def start_sshd(self):
        config = os.path.join(HERE, "sshd_config")
        with open(config, "w", encoding="ascii") as out:
            out.write(f"""Port {self.port}
ListenAddress 127.0.0.1
ListenAddress ::1
HostKey {self.host_key}
PidFile {HERE}/sshd.pid
UsePAM yes
PubkeyAuthentication yes
AuthenticationMethods publickey
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
AuthorizedKeysFile {HERE}/keys/authorized_keys
StrictModes no
UseDNS no
PrintMotd no
PrintLastLog no
LoginGraceTime 20
MaxStartups 4:50:8
LogLevel VERBOSE
""")
        run(["/usr/sbin/sshd", "-t", "-f", config])
        self.sshd_log = open(os.path.join(HERE, "sshd.log"), "w", encoding="utf-8")
        # -D: stays in the foreground (ours to stop); -e: its own lines to
        # sshd.log. The PAM module's lines go to syslog.
        # An instrumented module needs the sanitizer runtime loaded first.
        # LeakSanitizer's check at exit cannot run in the seccomp sandbox of
        # sshd's pre-authentication child (it dies of SIGSYS); the module's
        # leaks are checked under pamtester instead.
        env = None
        if self.preload:
            options = os.environ.get("ASAN_OPTIONS", "").replace("detect_leaks=1", "")
            env = dict(os.environ, LD_PRELOAD=" ".join(self.preload), ASAN_OPTIONS=options + ":detect_leaks=0")
        self.sshd = subprocess.Popen(["/usr/sbin/sshd", "-D", "-e", "-f", config],
                                     stdout=self.sshd_log, stderr=subprocess.STDOUT, env=env)
        wait_for(lambda: banner("127.0.0.1", self.port) and banner("::1", self.port), "sshd to answer")

    def ssh_command(self, host, *command, user=USER):
        return ["ssh", "-F", "/dev/null", "-i", self.user_key, "-p", str(self.port),
                "-o", "BatchMode=yes", "-o", "IdentitiesOnly=yes", "-o", "ConnectTimeout=10",
                "-o", "StrictHostKeyChecking=no", "-o", f"UserKnownHostsFile={HERE}/known_hosts",
                "-o", "GlobalKnownHostsFile=/dev/null", "-o", "ServerAliveInterval=5",
                f"{user}@{host}"] + list(command)

    def sshd_said(self):
        with open(os.path.join(HERE, "sshd.log"), encoding="utf-8", errors="replace") as f:
            return f.read()

    def start_web(self):
        log = open(os.path.join(HERE, "webadmin.log"), "w", encoding="utf-8")
        self.web = subprocess.Popen([os.path.join(self.bin_dir, "wto-webadmin"), "--port", "0"],
                                    stdout=subprocess.PIPE, stderr=log, text=True)
        line = self.web.stdout.readline()
        found = re.search(r"http://127\.0\.0\.1:(\d+)/", line)
        check(found, f"the web admin did not report its address: {line!r}")
        self.web_port = int(found.group(1))

    def stop(self):
        for proc in (self.sshd, self.web):
            if proc is not None and proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
                proc.wait(timeout=20)


class Shell:
    """An interactive SSH login in a tmux pane of its own."""

    def __init__(self, device, name, host="127.0.0.1", user=USER):
        self.sock = os.path.join(HERE, "tmux.sock")
        self.target = name
        command = " ".join(f"'{a}'" for a in device.ssh_command(host, "-tt", user=user))
        # The pane stays once ssh ends, so its last words can be read.
        run(["tmux", "-S", self.sock, "-f", "/dev/null", "new-session", "-d", "-s", name, "-x", "160", "-y", "40",
             f"exec {command}", ";", "set-option", "-t", name, "remain-on-exit", "on"])

    def text(self):
        done = subprocess.run(["tmux", "-S", self.sock, "capture-pane", "-p", "-J", "-t", self.target],
                              capture_output=True, text=True, timeout=10)
        return done.stdout

    def wait_text(self, pattern, what):
        return wait_for(lambda: re.search(pattern, self.text(), re.M), f"{what}; pane:\n{self.text()}")

    def type(self, line):
        run(["tmux", "-S", self.sock, "send-keys", "-t", self.target, "-l", line])
        run(["tmux", "-S", self.sock, "send-keys", "-t", self.target, "Enter"])

    def ended(self):
        done = subprocess.run(["tmux", "-S", self.sock, "display-message", "-p", "-t", self.target,
                               "#{pane_dead}"], capture_output=True, text=True, timeout=10)
        return done.stdout.strip() == "1"

    def wait_ended(self, what):
        wait_for(self.ended, f"{what}; pane:\n{self.text()}")


class Syslog(SyslogFixture):
    """expect() waits for pam_wto's authpriv line since mark()."""

    offset = 0

    def mark(self):
        self.offset = os.path.getsize(self.path)

    def lines(self):
        with open(self.path, encoding="utf-8", errors="replace") as f:
            f.seek(self.offset)
            return f.read().splitlines()

    def expect(self, group, text, what):
        """`group` is the PAM group pam_syslog names: account or session."""
        wanted = f"pam_wto(sshd:{group}): {text}"
        wait_for(lambda: any(" authpriv." in line and wanted in line for line in self.lines()),
                 f"syslog line {wanted!r} ({what}); since the step:\n" + "\n".join(self.lines()))


def web_sessions(device):
    """Logs in to the web admin over HTTP and returns the /sessions page."""
    def request(method, path, body=None, cookie=None):
        conn = http.client.HTTPConnection("127.0.0.1", device.web_port, timeout=20)
        headers = {"Content-Type": "application/x-www-form-urlencoded"} if body else {}
        if cookie:
            headers["Cookie"] = cookie
        conn.request(method, path, body=body, headers=headers)
        response = conn.getresponse()
        text = response.read().decode("utf-8", "replace")
        conn.close()
        return response, text

    response, _ = request("POST", "/login", urlencode({"user": WEB_USER, "password": WEB_PASSWORD}))
    check(response.status == 303, f"web login answered {response.status}")
    cookie = (response.getheader("Set-Cookie") or "").split(";")[0]
    check(cookie.startswith("wto_session="), f"no session cookie: {cookie!r}")
    response, page = request("GET", "/sessions", cookie=cookie)
    check(response.status == 200, f"/sessions answered {response.status}")
    return page


# ---- the steps --------------------------------------------------------------

def login_appears(device, log):
    shell = device.first_shell = Shell(device, "first")
    shell.wait_text(re.escape(PROMPT), "the first login's prompt")
    check(login_table() == {USER: "127.0.0.1"}, f"table after the SSH login: {login_table()}")
    log.expect("account", f"passed {USER} from 127.0.0.1: not in use from another address", "the account check")
    log.expect("session", f"recorded the login of {USER} from 127.0.0.1", "the login")
    shell.type('echo "tmout=$TMOUT address=$WTO_ADDRESS"')
    shell.wait_text(rf"^tmout={IDLE_MINUTES * 60} address=127\.0\.0\.1$", "TMOUT and WTO_ADDRESS in the shell")
    device.start_web()
    page = web_sessions(device)
    row = re.search(rf"<tr>(?:(?!</tr>).)*>{USER}<(?:(?!</tr>).)*</tr>", page, re.S)
    check(row and "127.0.0.1" in row.group(0), f"/sessions lacks {USER} from 127.0.0.1:\n{page}")


def second_address_refused(device, log):
    done = subprocess.run(device.ssh_command("::1", "echo", "got-in"), capture_output=True, text=True, timeout=30)
    check(done.returncode == 255 and "got-in" not in done.stdout, f"a login from [::1] passed: {done}")
    check(login_table().get(USER) == "127.0.0.1", f"the refused login changed the table: {login_table()}")
    log.expect("account", f"refused {USER} from ::1: the account is in use from another address", "the refusal")
    wait_for(lambda: "by PAM account configuration" in device.sshd_said(), "sshd to report the PAM refusal")


def logout_ends_record(device, log):
    shell = device.first_shell
    shell.type("exit")
    shell.wait_ended("the shell to end on exit")
    wait_for(lambda: USER not in login_table(), f"the record to go at logout: {login_table()}")
    log.expect("session", f"ended the record of {USER}", "the logout")


def age_record(user):
    """Stamps the user's record one second past the idle limit."""
    index = next(i for i in range(1, 10)
                 if ctl("get", f"/wto/item:{i}/name", sock=PRIVATE).stdout.strip() == user)
    aged = int(time.clock_gettime(time.CLOCK_MONOTONIC)) - IDLE_MINUTES * 60 - 1
    check(ctl("set", f"/wto/item:{index}/wto_time", str(aged), sock=PRIVATE).returncode == 0, "cannot age the record")


def promptless_session_leaves_later_login(device, log):
    """A session that never reaches a prompt (ssh -N) times out while
    connected; the user logs in again from [::1]. When the first connection
    closes, its session's end must leave the [::1] record and shell alone."""
    quiet = subprocess.Popen(["ssh", "-N"] + device.ssh_command("127.0.0.1")[1:], stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        log.expect("session", f"recorded the login of {USER} from 127.0.0.1", "the ssh -N login")
        check(login_table().get(USER) == "127.0.0.1", f"table after ssh -N: {login_table()}")
        age_record(USER)
        shell = Shell(device, "after-quiet", host="::1")
        shell.wait_text(re.escape(PROMPT), "the [::1] login's prompt")
        check(login_table().get(USER) == "::1", f"table after the [::1] login: {login_table()}")
    finally:
        quiet.terminate()
        quiet.wait(timeout=20)
    log.expect("session", f"left the record of {USER} as it is: it is from another address than 127.0.0.1",
               "the end of the ssh -N session")
    check(login_table().get(USER) == "::1", f"the ssh -N session's end changed the table: {login_table()}")
    shell.type("echo still-here")
    shell.wait_text(r"^still-here$", "the [::1] shell to carry on")
    check("You have been logged out" not in shell.text(), f"the [::1] shell was logged out:\n{shell.text()}")
    shell.type("exit")
    shell.wait_ended("the [::1] shell to end on exit")
    wait_for(lambda: USER not in login_table(), f"the [::1] record to go at logout: {login_table()}")


def wtoctl_logout_ends_shell(device, log):
    shell = Shell(device, "second")
    shell.wait_text(re.escape(PROMPT), "the second login's prompt")
    check(login_table().get(USER) == "127.0.0.1", f"table after the second login: {login_table()}")
    run(["wtoctl", "logout", USER])
    shell.type("")
    shell.wait_text(r"^You have been logged out$", "the logged-out message")
    shell.wait_ended("the shell to end after wtoctl logout")
    log.expect("session", f"recorded the login of {USER} from 127.0.0.1", "the second login")
    log.expect("session", f"no record of {USER} to end", "the session's end after wtoctl logout")


def aged_record_ends_shell(device, log):
    shell = Shell(device, "third")
    shell.wait_text(re.escape(PROMPT), "the third login's prompt")
    age_record(USER)
    shell.type("")
    shell.wait_text(rf"^Your session ended after {IDLE_MINUTES} minutes without activity$", "the idle message")
    shell.wait_ended("the shell to end after the idle limit")
    check(USER not in login_table(), f"the timed-out record is still there: {login_table()}")
    log.expect("session", f"no record of {USER} to end", "the session's end after the idle limit")


def other_user_gets_tmout(device, log):
    """A user other than root cannot reach the platform tree, nor the table:
    the idle limit comes from pam_wto, which reads it as root."""
    shell = Shell(device, "other", user=OTHER_USER)
    shell.wait_text(re.escape(PROMPT), f"{OTHER_USER}'s prompt")
    check(login_table().get(OTHER_USER) == "127.0.0.1", f"table after {OTHER_USER}'s login: {login_table()}")
    shell.type('echo "tmout=$TMOUT id=$(id -u)"; TMOUT=1')
    shell.wait_text(rf"^tmout={IDLE_MINUTES * 60} id=1001$", f"TMOUT in {OTHER_USER}'s shell")
    shell.wait_text(r"TMOUT: readonly variable", "TMOUT read-only")
    shell.type("exit")
    shell.wait_ended(f"{OTHER_USER}'s shell to end on exit")
    wait_for(lambda: OTHER_USER not in login_table(), f"{OTHER_USER}'s record to go at logout: {login_table()}")
    log.expect("session", f"ended the record of {OTHER_USER} from 127.0.0.1", f"{OTHER_USER}'s logout")


def no_idle_limit_logout_ends_shell(device, log):
    """With the idle setting 0 the check answers 1 even without a record."""
    check(ctl("set", IDLE, "0").returncode == 0, "cannot set the idle setting to 0")
    shell = Shell(device, "fourth")
    shell.wait_text(re.escape(PROMPT), "the fourth login's prompt")
    shell.type('echo "tmout=[$TMOUT]"')
    shell.wait_text(r"^tmout=\[\]$", "no TMOUT with the idle setting 0")
    run(["wtoctl", "logout", USER])
    shell.type("")
    shell.wait_text(r"^You have been logged out$", "the logged-out message with no idle limit")
    shell.wait_ended("the shell to end after wtoctl logout with no idle limit")
    log.expect("account", f"passed {USER} from 127.0.0.1: not in use from another address (code 1)",
               "the account check with no idle limit")
    log.expect("session", f"recorded the login of {USER} from 127.0.0.1", "the login with no idle limit")
    log.expect("session", f"no record of {USER} to end", "the session's end after wtoctl logout with no idle limit")


STEPS = [
    ("an SSH login is in the table and on /sessions", login_appears),
    ("a second login from [::1] is refused", second_address_refused),
    ("logging out ends the record", logout_ends_record),
    ("a session that never reached a prompt does not end a later login from [::1]",
     promptless_session_leaves_later_login),
    ("wtoctl logout ends the shell at its next prompt", wtoctl_logout_ends_shell),
    ("a record past the idle limit ends the shell", aged_record_ends_shell),
    ("a user other than root gets the idle limit as a read-only TMOUT", other_user_gets_tmout),
    ("with no idle limit, wtoctl logout still ends the shell", no_idle_limit_logout_ends_shell),
]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--module", required=True)
    parser.add_argument("--profile", required=True)
    parser.add_argument("--preload", action="append", default=[], help="the sanitizer runtime, for sshd")
    args = parser.parse_args()
    check(os.environ.get("WTO_IN_SANDBOX") == "1", "run me in wto-sandbox")
    device = log = None
    try:
        log = Syslog("/run/sshd-test.syslog")  # before sshd, whose first record opens /dev/log
        device = Device(os.path.abspath(args.bin), os.path.abspath(args.module), os.path.abspath(args.profile),
                        args.preload)
        for name, body in STEPS:
            log.mark()
            body(device, log)
            print(f"ok   {name}")
    except (Failure, subprocess.SubprocessError, OSError) as e:
        print(f"FAIL {e}")
        if not isinstance(e, Failure):
            traceback.print_exc()
        if device is not None:
            print("sshd said:\n" + device.sshd_said())
        return 1
    finally:
        if device is not None:
            device.stop()
        if log is not None:
            log.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
