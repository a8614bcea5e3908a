#!/usr/bin/python3
"""The web admin against a hostile client on loopback, over plain HTTP
(http.client and raw sockets): wto-webadmin, the platform tree and a shadow
fixture inside the test sandbox, a fresh server for each row.

Each row is one attack with the bound it must keep, and is kept to a few
seconds. Run through ctest (webadmin_http), which starts it in wto-sandbox.
"""
import argparse
import http.client
import json
import os
import re
import select
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import traceback
from urllib.parse import urlencode

import browser_test as fixture  # the platform tree, the shadow file, the table

PASSWORDS = fixture.PASSWORDS
COOKIE = fixture.COOKIE
Failure = fixture.Failure
check = fixture.check
BIN = None
AUDIT = "/run/webadmin-test/audit.log"
SECRETS = list(PASSWORDS.values())  # and every session token seen: never in a record


class Server:
    """wto-webadmin on 127.0.0.1 and ::1 at a free port."""

    def __init__(self, *args, banner=None):
        self.log = tempfile.TemporaryFile(mode="w+", encoding="utf-8")
        cmd = [os.path.join(BIN, "wto-webadmin"), "--port", "0"] + list(args)
        if banner:
            cmd += ["--banner", banner]
        self.proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=self.log, text=True)
        self.head = []  # what it printed before its addresses
        for line in self.proc.stdout:
            found = re.search(r"http://127\.0\.0\.1:(\d+)/", line)
            if found:
                self.port = int(found.group(1))
                return
            self.head.append(line)
        raise Failure(f"the server did not report its addresses: {self.head}")

    def stop(self, how=signal.SIGTERM):
        self.proc.send_signal(how)
        code = self.proc.wait(timeout=30)
        self.log.seek(0)
        return code, self.log.read()


def request(port, method, path, form=None, token=None, host=None, source="127.0.0.1", headers=None,
            timeout=20):
    """One request on its own connection: (status, headers, text)."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout, source_address=(source, 0))
    try:
        return exchange(conn, method, path, form, token, host, headers)
    finally:
        conn.close()


def exchange(conn, method, path, form=None, token=None, host=None, headers=None):
    """One request on an open (kept-alive) connection: (status, headers, text)."""
    all_headers = dict(headers or {})
    if token:
        all_headers["Cookie"] = f"{COOKIE}={token}"
    body = None
    if form is not None:
        body = form if isinstance(form, str) else urlencode(form)
        all_headers["Content-Type"] = "application/x-www-form-urlencoded"
    if host is not None:
        conn.putrequest(method, path, skip_host=True)
        conn.putheader("Host", host)
        for name, value in all_headers.items():
            conn.putheader(name, value)
        conn.putheader("Content-Length", str(len(body or "")))
        conn.endheaders(body.encode() if body else None)
    else:
        conn.request(method, path, body=body, headers=all_headers)
    response = conn.getresponse()
    text = response.read().decode("utf-8", "replace")
    return response.status, dict(response.getheaders()), text


def token_of(headers):
    found = re.match(COOKIE + r"=([0-9a-f]+);", headers.get("Set-Cookie", ""))
    if found:
        SECRETS.append(found.group(1))
    return found.group(1) if found else None


def login(port, user, source="127.0.0.1"):
    status, headers, _ = request(port, "POST", "/login", {"user": user, "password": PASSWORDS[user]},
                                 source=source)
    check(status == 303, f"{user}'s login from {source}: {status}")
    return token_of(headers)


def opens(port, token, source="127.0.0.1"):
    return request(port, "GET", "/", token=token, source=source)[0] == 200


def csrf_of(port, token, source="127.0.0.1"):
    text = request(port, "GET", "/sessions", token=token, source=source)[2]
    return re.search(r'name="csrf" value="([0-9a-f]+)"', text).group(1)


def timed_get(port, path, source):
    started = time.monotonic()
    status = request(port, "GET", path, source=source, timeout=30)[0]
    return status, time.monotonic() - started


REAL_USER = """
import http.client, json, sys, time
port, source, until = int(sys.argv[1]), sys.argv[2], float(sys.argv[3])
took = []
while time.time() < until or not took:
    started = time.monotonic()
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30, source_address=(source, 0))
    conn.request("GET", "/login")
    status = conn.getresponse().status
    conn.close()
    took.append(time.monotonic() - started)
    if status != 200:
        sys.exit(f"GET /login: {status}")
    time.sleep(0.05)
print(json.dumps(took))
"""


def real_user(port, source, until):
    """A real user's GET /login, again and again until `until` (monotonic),
    from a process of its own, so that the attackers' threads in this one
    do not stand in its way; returns each answer's latency in seconds."""
    wall_until = time.time() + (until - time.monotonic())
    got = subprocess.run([sys.executable, "-c", REAL_USER, str(port), source, str(wall_until)],
                         capture_output=True, text=True, timeout=60)
    check(got.returncode == 0, f"the real user: {got.stderr}")
    return json.loads(got.stdout)


def wait_for(condition, what, within=10.0):
    deadline = time.monotonic() + within
    while not condition():
        check(time.monotonic() < deadline, f"not within {within} s: {what}")
        time.sleep(0.02)


# ---- the rows ---------------------------------------------------------------

def guessing(env):
    """128 keep-alive guessers on 60 addresses, each cycling through the
    accounts, for 4 s: at most 1 checked guess a second per account and 5 in
    all, while a real user's GET /login is answered within 200 ms."""
    server = env.server()
    accounts = ["alice", "bob"] + [f"user{i}" for i in range(1, 9)]
    duration = 4.0
    stop = time.monotonic() + duration
    checked = {a: 0 for a in accounts}  # answered 403: the password was looked at
    held, other = [0], []
    lock = threading.Lock()

    def guess(n):
        conn = http.client.HTTPConnection("127.0.0.1", server.port, timeout=30,
                                          source_address=(f"127.0.0.{2 + n % 60}", 0))
        i = n
        while time.monotonic() < stop:
            account = accounts[i % len(accounts)]
            i += 1
            try:
                status, headers, text = exchange(conn, "POST", "/login", {"user": account, "password": f"guess{i}"})
            except (OSError, http.client.HTTPException) as e:
                with lock:
                    other.append(repr(e))
                conn.close()
                continue
            with lock:
                if status == 403:
                    checked[account] += 1
                elif status == 429 and headers.get("Retry-After", "").isdigit() and \
                        re.search(r"Too many attempts; try again in \d+ seconds", text):
                    held[0] += 1
                else:
                    other.append(status)
        conn.close()

    guessers = [threading.Thread(target=guess, args=(n,)) for n in range(128)]
    for t in guessers:
        t.start()
    time.sleep(0.5)  # let the attack reach its pace before the user comes
    latencies = real_user(server.port, "127.0.0.250", stop - 0.3)
    for t in guessers:
        t.join(timeout=60)
    total = sum(checked.values())
    print(f"    {total} checked guesses in {duration:.0f} s ({checked}), {held[0]} held back; "
          f"the real user's GET /login: worst {max(latencies) * 1000:.0f} ms of {len(latencies)}", flush=True)
    check(other == [], f"answers other than 403 and 429: {other[:5]}")
    for account, n in checked.items():
        check(n <= duration + 1, f"{n} guesses of {account} checked in {duration} s")
    check(total <= 5 * (duration + 1), f"{total} guesses checked in {duration} s")  # window edges
    check(max(latencies) <= 0.2, f"the real user waited {max(latencies) * 1000:.0f} ms for /login")
    env.expect_audit(r'failed login for user "alice" from 127\.0\.0\.\d+')
    env.expect_audit(r'throttled login attempt for user "[a-z0-9]+" from 127\.0\.0\.\d+ \(\d+ s left\); '
                     r'\d+ more held back since the last such record')
    records = [line for line in audit_lines()[env.audit_from:] if "throttled login attempt" in line]
    check(len(records) <= 5 * (duration + 2), f"{len(records)} records of held-back attempts in {duration} s")


def flood_known_user(env):
    """40 guessers, each guess from a fresh address under a fresh name, keep
    the global bound full; alice, who logged in from her address before,
    logs in again from it within 1 s. A user never seen from an address
    gets 429 with Retry-After meanwhile, or gets in."""
    server = env.server()
    port = server.port
    login(port, "alice", "127.0.0.250")
    stop = time.monotonic() + 4.0
    held, other = [0], []
    lock = threading.Lock()

    def guess(n):
        k = 0
        while time.monotonic() < stop and k < 250:
            k += 1
            try:
                status = request(port, "POST", "/login", {"user": f"g{n}x{k}", "password": f"guess{k}"},
                                 source=f"127.2.{n}.{k}")[0]
            except (OSError, http.client.HTTPException) as e:
                status = repr(e)
            with lock:
                if status == 429:
                    held[0] += 1
                elif status != 403:
                    other.append(status)

    guessers = [threading.Thread(target=guess, args=(n,)) for n in range(40)]
    for t in guessers:
        t.start()
    try:
        wait_for(lambda: held[0] >= 10, "the global bound held guesses back")
        started = time.monotonic()
        status, headers, _ = request(port, "POST", "/login", {"user": "alice", "password": PASSWORDS["alice"]},
                                     source="127.0.0.250")
        took = time.monotonic() - started
        token_of(headers)
        stranger, stranger_headers, _ = request(port, "POST", "/login",
                                                {"user": "bob", "password": PASSWORDS["bob"]}, source="127.0.0.251")
        token_of(stranger_headers)
    finally:
        for t in guessers:
            t.join(timeout=60)
    print(f"    alice logged in again in {took * 1000:.0f} ms under the flood ({held[0]} guesses held back); "
          f"bob, never seen from his address: {stranger}", flush=True)
    check(status == 303 and took < 1.0, f"alice's login under the flood: {status} after {took:.2f} s")
    check(stranger == 303 or (stranger == 429 and stranger_headers.get("Retry-After", "").isdigit()),
          f"bob's login under the flood: {stranger} {stranger_headers}")
    check(other == [], f"answers other than 403 and 429: {other[:5]}")


def held_password(env):
    """A right password sent while the account is held back does not log in."""
    server = env.server("--failed-login-delay-ms", "0")
    status, _, _ = request(server.port, "POST", "/login", {"user": "alice", "password": "wrong"})
    check(status == 403, f"a wrong password: {status}")
    status, headers, text = request(server.port, "POST", "/login", {"user": "alice", "password": PASSWORDS["alice"]})
    check(status == 429 and headers.get("Retry-After") == "1" and token_of(headers) is None,
          f"the right password during the back-off: {status} {headers}")
    check("Too many attempts; try again in 1 seconds" in text, "no throttle text: " + text)
    check(fixture.record_of("alice") is None, f"a record: {fixture.login_table()}")
    wait_for(lambda: request(server.port, "POST", "/login",
                             {"user": "alice", "password": PASSWORDS["alice"]})[0] == 303,
             "alice's login once the back-off passed", within=5)
    env.expect_audit(r'login of alice from 127\.0\.0\.1')


def ending_paths(env):
    """Each path that ends a session ends every cookie of the user, and none
    from before a new login is valid again."""
    server = env.server()
    port = server.port

    def own_logout(token):
        request(port, "POST", "/logout", {"csrf": csrf_of(port, token)}, token=token)

    def by_bob(path, form):
        def end(_):
            bob = login(port, "bob", "127.0.0.7")
            status = request(port, "POST", path, dict(form, csrf=csrf_of(port, bob, "127.0.0.7")), token=bob,
                             source="127.0.0.7")[0]
            check(status == 303, f"bob's {path}: {status}")
        return end

    def idle_zero_logout_all(token):
        fixture.ctl("set", fixture.IDLE, "0")
        by_bob("/sessions/logout-all", {})(token)

    def timed_out(token):
        record = fixture.record_of("alice")
        fixture.xml_write("set", f"/wto/item:{record['index']}/wto_time", str(record["time"] - 301))
        status, headers, _ = request(port, "GET", "/", token=token)
        check(headers.get("Location") == "/login?ended", f"the time-out: {status} {headers}")

    paths = [("logout in another browser", own_logout, r"logout of alice from 127\.0\.0\.1"),
             ("Log out on /sessions", by_bob("/sessions/logout", {"name": "alice"}),
              r'bob from 127\.0\.0\.7 logged out "alice"'),
             ("Log everyone out", by_bob("/sessions/logout-all", {}), r"bob from 127\.0\.0\.7 logged everyone out"),
                      ("Log everyone out, idle setting 0", idle_zero_logout_all,
              r"bob from 127\.0\.0\.7 logged everyone out"),
             ("time-out noticed through another cookie", timed_out,
              r"session of alice from 127\.0\.0\.1 ended after 5 minutes without activity")]
    for what, end, audit in paths:
        first = login(port, "alice")
        second = login(port, "alice")
        check(opens(port, second) and not opens(port, first), f"{what}: the two logins' cookies")
        end(second)
        again = login(port, "alice")
        check(opens(port, again), f"{what}: the new login")
        for old in (first, second):
            status, headers, _ = request(port, "GET", "/", token=old)
            check(status == 303 and headers.get("Location") == "/login",
                  f"{what}: a cookie from before the new login gave {status}")
        env.expect_audit(audit)
        fixture.ctl("set", fixture.IDLE, "5")
        fixture.xml_write("del", "wto")
    token = login(port, "alice")
    status = request(port, "POST", "/sessions/purge", {"csrf": "0" * 32}, token=token)[0]
    check(status == 403, f"a form without its token: {status}")
    env.expect_audit(r"refused a form without its token on /sessions/purge from 127\.0\.0\.1 \(session of alice\)")
    csrf = csrf_of(port, token)
    for path, audit in (("/sessions/purge", "purged the timed-out sessions"),
                        ("/sessions/reset", "restarted every idle clock")):
        status = request(port, "POST", path, {"csrf": csrf}, token=token)[0]
        check(status == 303, f"{path}: {status}")
        env.expect_audit(r"alice from 127\.0\.0\.1 " + audit)


def idle_zero_other_address(env):
    """With the idle setting 0 a cookie still works only from its address."""
    server = env.server()
    fixture.ctl("set", fixture.IDLE, "0")
    token = login(server.port, "alice")
    check(opens(server.port, token), "alice's own cookie")
    conn = http.client.HTTPConnection("::1", server.port, timeout=20)
    status, _, text = exchange(conn, "GET", "/", token=token)
    conn.close()
    check(status == 403 and "This account is in use from another address" in text,
          f"alice's cookie from ::1 with the setting 0: {status}")
    check(fixture.record_of("alice")["ip"] == "127.0.0.1", f"the record changed: {fixture.login_table()}")
    env.expect_audit(r"refused the session of alice from ::1 \(logged in from 127\.0\.0\.1\)")


def other_host(env):
    """A Host that is not the device's gets 421 on every page, before anything."""
    server = env.server("--host", "device.lan")
    port = server.port
    token = login(port, "alice")
    for host in ("evil.example", f"evil.example:{port}", f"127.0.0.1:{port + 1}", "127.0.0.1", ""):
        for method, path, form in (("GET", "/", None), ("GET", "/login", None), ("GET", "/sessions", None),
                                   ("POST", "/login", {"user": "bob", "password": PASSWORDS["bob"]}),
                                   ("POST", "/sessions/logout-all", {"csrf": csrf_of(port, token)}),
                                   ("GET", "/nothing", None)):
            status, headers, _ = request(port, method, path, form, token=token, host=host,
                                         headers={"Origin": f"http://{host}"})
            check(status == 421 and "Set-Cookie" not in headers, f"Host {host!r}: {method} {path} gave {status}")
    for host in (f"127.0.0.1:{port}", f"DEVICE.lan:{port}", f"device.lan:{port}"):
        check(request(port, "GET", "/", token=token, host=host)[0] == 200, f"Host {host!r} refused")
    conn = http.client.HTTPConnection("::1", port, timeout=20)
    check(exchange(conn, "GET", "/login", host=f"[::1]:{port}")[0] == 200, "Host [::1] refused")
    conn.close()
    body = urlencode({"user": "bob", "password": PASSWORDS["bob"]}).encode()
    for hosts in ((f"127.0.0.1:{port}", "evil.example"), ("evil.example", f"127.0.0.1:{port}"),
                  (f"127.0.0.1:{port}", f"127.0.0.1:{port}")):
        s = socket.create_connection(("127.0.0.1", port), timeout=20)
        s.sendall(b"POST /login HTTP/1.1\r\n" + b"".join(b"Host: %s\r\n" % h.encode() for h in hosts) +
                  b"Content-Type: application/x-www-form-urlencoded\r\nContent-Length: %d\r\n\r\n" % len(body) +
                  body)
        answer = b""
        while b"\r\n" not in answer:
            got = s.recv(4096)
            if not got:
                break
            answer += got
        s.close()
        check(answer.startswith(b"HTTP/1.1 400 ") and b"Set-Cookie" not in answer,
              f"two Hosts {hosts}: {answer[:200]!r}")
    check([r["name"] for r in fixture.login_table()] == ["alice"], f"the table: {fixture.login_table()}")
    env.expect_audit(r'refused a request for host "evil\.example" from 127\.0\.0\.1')


def slow_heads(env):
    """64 and then 500 connections from one address trickling their heads
    in: a real user's request is answered within 500 ms, and a head that
    takes longer than its deadline is cut off."""
    server = env.server("--head-timeout-ms", "1500")
    port = server.port
    slow = []
    try:
        for wave in (64, 500):
            while len(slow) < wave:
                s = socket.socket()
                s.bind(("127.0.0.77", 0))
                s.setblocking(False)
                s.connect_ex(("127.0.0.1", port))
                slow.append(s)
            time.sleep(0.2)  # the connections reach the server
            for s in slow:
                try:
                    s.send(b"G")  # one byte of a head that never ends
                except OSError:
                    pass
            worst = max(real_user(port, "127.0.0.1", time.monotonic() + 0.5))
            print(f"    {wave} slow connections: the real user's worst GET /login {worst * 1000:.0f} ms", flush=True)
            check(worst <= 0.5, f"under {wave} slow connections the real user waited {worst * 1000:.0f} ms")
    finally:
        for s in slow:
            s.close()
    # A head trickling one byte every 100 ms is cut at its deadline.
    s = socket.create_connection(("127.0.0.1", port), source_address=("127.0.0.78", 0))
    started = time.monotonic()
    head = b"GET /login HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nX-Slow: " % port + b"a" * 200
    try:
        for byte in head:
            if select.select([s], [], [], 0.1)[0] and s.recv(64) == b"":
                break  # the server closed it
            s.send(bytes([byte]))
    except OSError:
        pass  # reset by the server
    closed = time.monotonic() - started
    s.close()
    check(closed < 4, f"a trickling head was still open after {closed:.1f} s")
    print(f"    a head trickling in was cut after {closed:.1f} s (deadline 1.5 s)", flush=True)


def slow_bodies(env):
    """17 addresses with 16 connections each send a complete head and then
    a body a byte at a time: a real user's GET /login is answered within
    500 ms, and a body still coming in is cut off at the request deadline."""
    server = env.server("--head-timeout-ms", "3000")
    port = server.port
    head = (b"POST /login HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n"
            b"Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 1000\r\n\r\nu" % port)
    slow = []
    try:
        for address in range(17):
            for _ in range(16):
                s = socket.socket()
                s.bind((f"127.0.3.{10 + address}", 0))
                s.settimeout(10)
                s.connect(("127.0.0.1", port))
                s.sendall(head)
                slow.append(s)
        started = time.monotonic()
        worst = max(real_user(port, "127.0.0.1", started + 1.0))
        print(f"    {len(slow)} slow bodies: the real user's worst GET /login {worst * 1000:.0f} ms", flush=True)
        check(worst <= 0.5, f"under {len(slow)} slow bodies the real user waited {worst * 1000:.0f} ms")
        # The last one opened trickles a byte every 200 ms: cut at its deadline.
        last = slow[-1]
        last.settimeout(0)
        cut = None
        while cut is None and time.monotonic() - started < 10:
            if select.select([last], [], [], 0.2)[0]:
                try:
                    if last.recv(64) == b"":
                        cut = time.monotonic() - started
                except OSError:
                    cut = time.monotonic() - started
            else:
                try:
                    last.send(b"x")
                except OSError:
                    cut = time.monotonic() - started
        print(f"    a body trickling in was cut after {cut or 0:.1f} s (deadline 3 s)", flush=True)
        check(cut is not None and cut < 6, f"a trickling body was still open after {time.monotonic() - started:.1f} s")
    finally:
        for s in slow:
            s.close()


def nul_fields(env):
    """A NUL cuts a field short where it meets a C string: 400."""
    server = env.server("--failed-login-delay-ms", "0")
    port = server.port
    pw = PASSWORDS["alice"]
    for body in (f"user=alice&password={pw}%00anything", f"user=alice%00x&password={pw}",
                 f"user=ali%01ce&password={pw}"):
        status, headers, _ = request(port, "POST", "/login", body)
        check(status == 400 and token_of(headers) is None, f"{body}: {status}")
    check(fixture.login_table() == [], f"a record: {fixture.login_table()}")
    token = login(port, "alice")
    demo = login(port, "bob", "127.0.0.5")
    csrf = csrf_of(port, token)
    for name in ("bob%00x", "bo%0ab"):
        status = request(port, "POST", "/sessions/logout", f"name={name}&csrf={csrf}", token=token)[0]
        check(status == 400, f"name={name}: {status}")
    check(opens(port, demo, "127.0.0.5") and fixture.record_of("bob") is not None, "bob was logged out")


def banner_and_version(env):
    """The banner (with its password) only once the server listens; --help,
    a wrong option and a taken port print nothing but their message."""
    version = subprocess.run([os.path.join(BIN, "wto-webadmin"), "--version"], capture_output=True, text=True,
                             timeout=10)
    check(version.returncode == 0 and re.fullmatch(r"wto-webadmin \(libwto\) \d+\.\d+\.\d+\n", version.stdout),
          f"--version: {version.returncode} {version.stdout!r}")
    banner = "/run/webadmin-test/banner"
    text = "user: demo\npassword: banner-Secret\n"
    taken = socket.socket()
    taken.bind(("127.0.0.1", 0))
    taken.listen()
    for args, code, out, err in ((["--help"], 0, r"usage: wto-webadmin", r""),
                                 (["--bogus", "1"], 2, r"", r"wto-webadmin: unknown option: --bogus\n"),
                                 (["--port", str(taken.getsockname()[1])], 1, r"",
                                  r"wto-webadmin: cannot listen: 127\.0\.0\.1: Address already in use\n")):
        with open(banner, "w", encoding="utf-8") as f:
            f.write(text)
        got = subprocess.run([os.path.join(BIN, "wto-webadmin"), "--banner", banner] + args,
                             capture_output=True, text=True, timeout=20)
        check(got.returncode == code and re.match(out, got.stdout) and re.match(err, got.stderr) and
              "banner-Secret" not in got.stdout + got.stderr,
              f"{args}: {got.returncode} {got.stdout[:80]!r} {got.stderr[:200]!r}")
    taken.close()
    with open(banner, "w", encoding="utf-8") as f:
        f.write(text)
    server = env.server(banner=banner)
    check("".join(server.head) == text, f"the banner once serving: {server.head}")
    check(not os.path.exists(banner), "the banner file stayed")
    check(request(server.port, "GET", "/login")[0] == 200, "the server does not answer")
    for how in (signal.SIGINT, signal.SIGHUP):  # SIGTERM: every row's end
        code, log = Server().stop(how)
        check(code == 0 and f"wto-webadmin: stopping on {signal.strsignal(how)}\n" in log,
              f"{how.name}: exit {code}, {log[-300:]!r}")


ROWS = [
    ("128 keep-alive guessers on 60 addresses: bounded guesses, a quick /login", guessing),
    ("a right password during the back-off: 429, no login", held_password),
    ("a guess flood from fresh addresses: a user known at her address logs in within 1 s", flood_known_user),
    ("every ending path ends every cookie, none revived by a new login", ending_paths),
    ("idle setting 0: a cookie from another address is refused", idle_zero_other_address),
    ("a Host that is not the device's: 421 on every page; two Hosts: 400", other_host),
    ("64 and 500 slow heads from one address: a quick /login, heads cut off", slow_heads),
    ("17 addresses sending slow bodies: a quick /login, bodies cut off", slow_bodies),
    ("a NUL or control byte in a field: 400", nul_fields),
    ("the banner only once serving; --help, bad option, taken port; --version; stop signals", banner_and_version),
]


def audit_lines():
    with open(AUDIT, encoding="utf-8", errors="replace") as f:
        return f.read().splitlines()


class Env:
    def __init__(self):
        self.servers = []
        self.audit_patterns = []
        self.audit_from = len(audit_lines())

    def server(self, *args, banner=None):
        s = Server(*args, banner=banner)
        self.servers.append(s)
        return s

    def expect_audit(self, pattern):
        self.audit_patterns.append(pattern)

    def close(self):
        for s in self.servers:
            code, log = s.stop()
            check(code == 0, f"the server exited with {code}: {log[-2000:]}")
            # The log on standard error has no user names: people type passwords there.
            named = [line for line in log.splitlines() if re.search(r"\b(alice|bob)\b", line)]
            check(named == [], f"a user name in the server's log: {named[:3]}")
        # Each record this row asked for, on authpriv under the program's name.
        for pattern in self.audit_patterns:
            record = re.compile(r" authpriv\.\w+ wto-webadmin\[\d+\]: " + pattern)
            wait_for(lambda: any(record.search(line) for line in audit_lines()[self.audit_from:]),
                     f"the audit record {pattern!r}")


def main():
    global BIN
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--only", help="run the rows whose name holds this text")
    args = parser.parse_args()
    if not os.environ.get("WTO_IN_SANDBOX"):
        sys.exit("http_test: run me inside wto-sandbox")
    BIN = args.bin
    signal.alarm(200)  # the whole run is bounded, whatever hangs
    fixture.start_platform_tree()
    fixture.bind_shadow(BIN)
    syslog = subprocess.Popen([os.path.join(BIN, "wto-syslog-fixture"), AUDIT], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, text=True)
    check(syslog.stdout.readline() == "ready\n", "the syslog daemon did not start")
    failed = 0
    for n, (name, row) in enumerate(ROWS, 1):
        if args.only and args.only not in name:
            continue
        env = Env()
        started = time.monotonic()
        try:
            try:
                row(env)
            finally:
                env.close()
            print(f"[  OK  ] {n}. {name} ({time.monotonic() - started:.1f} s)", flush=True)
        except Exception:  # one row's failure must not hide the others
            failed += 1
            print(f"[ FAIL ] {n}. {name}\n{traceback.format_exc()}", flush=True)
        finally:
            fixture.xml_write("del", "wto")
            fixture.ctl("set", fixture.IDLE, "5")
    syslog.stdin.close()
    syslog.wait(timeout=30)
    leaked = [line for line in audit_lines()
              if any(secret in line for secret in SECRETS) or re.search(r"guess\d", line)]
    if leaked:
        failed += 1
        print(f"[ FAIL ] the audit trail holds a password or a token: {leaked[:3]}")
    else:
        print(f"[  OK  ] no audit record holds a password or a token ({len(audit_lines())} records)")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
