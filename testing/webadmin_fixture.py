"""What the web admin's Python tests (over HTTP and in a browser) share: the
sandboxed device with its shadow file of made-up users, the syslog fixture
that takes the audit trail, and wto-webadmin itself. Plain HTTP only:
nothing here needs a browser. Used inside wto-sandbox only.
"""
import os
import re
import signal
import subprocess
import tempfile

from device import IDLE, PRIVATE, Failure, Syslog, check, ctl, start_platform_tree, wait_for, xml_write

__all__ = ["IDLE", "PRIVATE", "Failure", "check", "ctl", "wait_for", "xml_write", "PASSWORDS", "SCRIPT_USER", "COOKIE",
           "DEVICE", "NOTICE", "AUDIT", "login_table", "record_of", "start_device", "reset_device", "Server",
           "audit_lines", "wait_audit"]

SCRIPT_USER = '<script>alert("owned")</script>'
PASSWORDS = {"alice": "alice-Secret-1", "bob": "bob-Secret-2", SCRIPT_USER: "script-Secret-3"}
PASSWORDS.update({f"user{i}": f"user{i}-Secret-{i}" for i in range(1, 9)})
COOKIE = "wto_session"
DEVICE = "wto_device"
NOTICE = "wto_notice"
FILES = "/run/webadmin-test"
AUDIT = FILES + "/audit.log"


def login_table():
    """The records as the private tree holds them, read with cfgtreectl."""
    got = ctl("get", "/wto/count", sock=PRIVATE)
    if got.returncode != 0:
        return []
    records = []
    for i in range(1, int(got.stdout.strip()) + 1):
        leaf = lambda name: ctl("get", f"/wto/item:{i}/{name}", sock=PRIVATE).stdout.strip()
        records.append({"name": leaf("name"), "ip": leaf("wto_ip"), "time": int(leaf("wto_time")),
                        "login": leaf("wto_login"), "index": i})
    return records


def record_of(name):
    return next((r for r in login_table() if r["name"] == name), None)


def bind_shadow(bin_dir):
    """/etc/shadow holds the users of PASSWORDS, each with a fresh hash."""
    os.makedirs(FILES, exist_ok=True)
    lines = []
    for name, password in PASSWORDS.items():
        made = subprocess.run([os.path.join(bin_dir, "webadmin-shadow-line"), name], input=password + "\n",
                              capture_output=True, text=True, timeout=10, check=True)
        lines.append(made.stdout)
    with open(FILES + "/shadow", "w", encoding="utf-8") as out:
        out.write("".join(lines))
    os.chmod(FILES + "/shadow", 0o600)
    subprocess.run(["mount", "--bind", FILES + "/shadow", "/etc/shadow"], check=True, timeout=10)


def start_device(bin_dir):
    """The platform tree (idle setting 5 minutes), the shadow file and the
    syslog daemon; returns the daemon, to be stopped at the end."""
    start_platform_tree("5")
    bind_shadow(bin_dir)
    return Syslog(AUDIT, os.path.join(bin_dir, "wto-syslog-fixture"))


def reset_device():
    """After each row: no login table, the idle setting back at 5. The table
    goes through libwto's wrappers, which the web admin's copy of it hears of
    at once."""
    xml_write("del", "wto")
    ctl("set", IDLE, "5")


class Server:
    """wto-webadmin on 127.0.0.1 and ::1 (unless told otherwise) at a free
    port; its log on standard error in `log_path`, or in a file of its own."""

    def __init__(self, bin_dir, *args, banner=None, log_path=None):
        self.log = open(log_path, "w+", encoding="utf-8") if log_path else tempfile.TemporaryFile(
            mode="w+", encoding="utf-8")
        cmd = [os.path.join(bin_dir, "wto-webadmin"), "--port", "0"] + list(args)
        if banner:
            cmd += ["--banner", banner]
        self.proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=self.log, text=True)
        self.head = []  # what it printed before its addresses
        for line in self.proc.stdout:
            found = re.search(r"http://127\.0\.0\.1:(\d+)/", line)
            if found:
                self.serving = line  # the line that names every address served
                self.port = int(found.group(1))
                self.v4 = f"http://127.0.0.1:{self.port}"
                self.v6 = f"http://[::1]:{self.port}"
                return
            self.head.append(line)
        raise Failure(f"the server did not report its addresses: {self.head}")

    def stop(self, how=signal.SIGTERM):
        """Stops it (once; later calls return the same): (exit code, its log)."""
        if self.proc.returncode is None:
            self.proc.send_signal(how)
            code = self.proc.wait(timeout=30)
            self.log.seek(0)
            self.stopped = code, self.log.read()
            self.log.close()
        return self.stopped

    def shut(self):
        """Stops it: (connections shut at their deadline, connections shut to make room)."""
        code, log = self.stop()
        found = re.search(r"webadmin: (\d+) connections shut at their deadline, (\d+) to make room", log)
        check(code == 0 and found, f"the server's stop: {code} {log[-500:]!r}")
        return int(found.group(1)), int(found.group(2))


def audit_lines():
    with open(AUDIT, encoding="utf-8", errors="replace") as f:
        return f.read().splitlines()


def wait_audit(pattern, since=0, seconds=10.0):
    """Waits for the audit record `pattern` (a regular expression for the
    message) on authpriv under the server's name, among the records from
    the `since`th on."""
    record = re.compile(r" authpriv\.\w+ wto-webadmin\[\d+\]: " + pattern)
    wait_for(lambda: any(record.search(line) for line in audit_lines()[since:]), f"the audit record {pattern!r}",
             seconds)
