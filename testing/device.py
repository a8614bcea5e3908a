"""The sandboxed device the Python tests (PAM, web admin) run against: the
platform tree with its idle setting, the login table read back with
cfgtreectl, and waits on real conditions with a bound. Used inside
wto-sandbox only.
"""
import os
import subprocess
import time

PRIVATE = "/var/run/cfgtree_sock_wto"
PLATFORM = "/var/run/cfgtree_sock"
IDLE = "/system_mgr/idle/time"


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


def wait_for(condition, what, seconds=15.0):
    """Polls condition() until it is true; fails after `seconds`."""
    deadline = time.monotonic() + seconds
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure(f"timed out waiting for {what}")
        time.sleep(0.02)


def ctl(*args, sock=None):
    cmd = ["cfgtreectl"] + (["-s", sock] if sock else []) + list(args)
    return subprocess.run(cmd, capture_output=True, text=True, timeout=10)


def xml_write(*args):
    """Changes the private tree through libwto's wrappers (wto-xml-write set
    PATH VALUE, or del PATH), which every process's copy of the login table
    hears of at once; a cfgtreectl write reaches them only once a copy has
    aged out (5 s)."""
    return subprocess.run(["wto-xml-write"] + list(args), capture_output=True, text=True, timeout=10)


def login_table():
    """{name: address} of the records the private tree holds."""
    got = ctl("get", "/wto/count", sock=PRIVATE)
    if got.returncode != 0:
        return {}
    table = {}
    for i in range(1, int(got.stdout.strip()) + 1):
        name = ctl("get", f"/wto/item:{i}/name", sock=PRIVATE).stdout.strip()
        table[name] = ctl("get", f"/wto/item:{i}/wto_ip", sock=PRIVATE).stdout.strip()
    return table


def daemon_pid(socket):
    try:
        with open(socket + ".pid", encoding="ascii") as f:
            return int(f.read().strip())
    except (OSError, ValueError):
        return -1


def stop_daemon(socket):
    """Kills the daemon serving `socket` and waits until it is gone."""
    pid = daemon_pid(socket)
    if pid <= 1:
        return
    try:
        os.kill(pid, 9)
    except ProcessLookupError:
        return
    wait_for(lambda: not os.path.exists(f"/proc/{pid}") or _zombie(pid), f"cfgtree {pid} to end")
    for path in (socket, socket + ".pid"):
        if os.path.exists(path):
            os.unlink(path)


def _zombie(pid):
    try:
        with open(f"/proc/{pid}/stat", encoding="ascii") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


class Syslog:
    """The sandbox's syslog daemon (wto-syslog-fixture), writing every record
    to `path`; `program` names the fixture where it is not on PATH."""

    def __init__(self, path, program="wto-syslog-fixture"):
        self.path = path
        self.fixture = subprocess.Popen([program, path], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        check(self.fixture.stdout.readline() == "ready\n", "the syslog daemon did not start")

    def stop(self):
        self.fixture.stdin.close()
        self.fixture.wait(timeout=30)


def start_platform_tree(minutes="5"):
    subprocess.run(["cfgtree", "-d", "-n", "system", "-s", PLATFORM], check=True, timeout=10,
                   stdout=subprocess.DEVNULL)
    check(ctl("set", IDLE, minutes).returncode == 0, "cannot set the idle setting")


def fresh_device(minutes="5"):
    """No login table daemon, the platform tree up with the idle setting."""
    stop_daemon(PRIVATE)
    stop_daemon(PLATFORM)
    start_platform_tree(minutes)
