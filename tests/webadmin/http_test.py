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
import threading
import time
import traceback
from urllib.parse import urlencode

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testing"))
import webadmin_fixture as fixture  # noqa: E402  the device, the server, the audit trail

PASSWORDS = fixture.PASSWORDS
COOKIE = fixture.COOKIE
DEVICE = fixture.DEVICE
NOTICE = fixture.NOTICE
check = fixture.check
wait_for = fixture.wait_for
audit_lines = fixture.audit_lines
BIN = None
SECRETS = list(PASSWORDS.values())  # and every session token seen: never in a record


def request(port, method, path, form=None, token=None, host=None, source="127.0.0.1", headers=None,
            timeout=20, device=None):
    """One request on its own connection: (status, headers, text)."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout, source_address=(source, 0))
    try:
        return exchange(conn, method, path, form, token, host, headers, device)
    finally:
        conn.close()


def exchange(conn, method, path, form=None, token=None, host=None, headers=None, device=None):
    """One request on an open (kept-alive) connection: (status, headers, text);
    `device` is a device cookie's value to send along."""
    all_headers = dict(headers or {})
    cookies = ([f"{COOKIE}={token}"] if token else []) + ([f"{DEVICE}={device}"] if device else [])
    if cookies:
        all_headers["Cookie"] = "; ".join(cookies)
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
    headers = dict(response.getheaders())
    if response.getheader("Set-Cookie"):
        headers["Set-Cookie"] = response.getheader("Set-Cookie")  # each of them, in their order
    return response.status, headers, text


def device_of(headers):
    """The device cookie a login answer set, or None."""
    found = re.search(DEVICE + r"=([0-9a-f.]+);", headers.get("Set-Cookie", ""))
    if found:
        SECRETS.append(found.group(1))
    return found.group(1) if found else None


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
    answered = set()  # the guessers that have had an answer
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
                answered.add(n)
                if status == 403:
                    checked[account] += 1
                elif status == 429 and headers.get("Retry-After", "").isdigit() and \
                        re.search(r"Too many attempts; try again in (1 second|\d+ seconds)<", text):
                    held[0] += 1
                else:
                    other.append(status)
        conn.close()

    guessers = [threading.Thread(target=guess, args=(n,)) for n in range(128)]
    for t in guessers:
        t.start()
    # The user comes once the attack is at its pace: every guesser answered,
    # and the bound holding guesses back.
    wait_for(lambda: len(answered) == len(guessers) and held[0] > 0, "every guesser answered, some held back")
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


class Flood:
    """40 guessers, each guess from a fresh address under a fresh name, for
    at most 4 s and 250 guesses each: they keep the global bound full."""

    def __init__(self, port, prefix="127.2"):
        self.stop_at = time.monotonic() + 4.0
        self.held, self.other = [0], []
        lock = threading.Lock()

        def guess(n):
            k = 0
            while time.monotonic() < self.stop_at and k < 250:
                k += 1
                try:
                    status = request(port, "POST", "/login", {"user": f"g{n}x{k}", "password": f"guess{k}"},
                                     source=f"{prefix}.{n}.{k}")[0]
                except (OSError, http.client.HTTPException) as e:
                    status = repr(e)
                with lock:
                    if status == 429:
                        self.held[0] += 1
                    elif status != 403:
                        self.other.append(status)

        self.threads = [threading.Thread(target=guess, args=(n,)) for n in range(40)]
        for t in self.threads:
            t.start()
        wait_for(lambda: self.held[0] >= 10, "the global bound held guesses back")

    def end(self):
        for t in self.threads:
            t.join(timeout=60)
        check(self.other == [], f"answers to the flood other than 403 and 429: {self.other[:5]}")


def flood_known_user(env):
    """40 guessers, each guess from a fresh address under a fresh name, keep
    the global bound full; alice, who logged in from her address before,
    logs in again from it within 1 s. A user never seen from an address
    gets 429 with Retry-After meanwhile, or gets in."""
    server = env.server()
    port = server.port
    login(port, "alice", "127.0.0.250")
    flood = Flood(port)
    try:
        started = time.monotonic()
        status, headers, _ = request(port, "POST", "/login", {"user": "alice", "password": PASSWORDS["alice"]},
                                     source="127.0.0.250")
        took = time.monotonic() - started
        token_of(headers)
        stranger, stranger_headers, _ = request(port, "POST", "/login",
                                                {"user": "bob", "password": PASSWORDS["bob"]}, source="127.0.0.251")
        token_of(stranger_headers)
    finally:
        flood.end()
    held = flood.held
    print(f"    alice logged in again in {took * 1000:.0f} ms under the flood ({held[0]} guesses held back); "
          f"bob, never seen from his address: {stranger}", flush=True)
    check(status == 303 and took < 1.0, f"alice's login under the flood: {status} after {took:.2f} s")
    check(stranger == 303 or (stranger == 429 and stranger_headers.get("Retry-After", "").isdigit()),
          f"bob's login under the flood: {stranger} {stranger_headers}")


def held_password(env):
    """A right password sent while the account is held back does not log in."""
    server = env.server("--failed-login-delay-ms", "0")
    status, _, _ = request(server.port, "POST", "/login", {"user": "alice", "password": "wrong"})
    check(status == 403, f"a wrong password: {status}")
    status, headers, text = request(server.port, "POST", "/login", {"user": "alice", "password": PASSWORDS["alice"]})
    check(status == 429 and headers.get("Retry-After") == "1" and token_of(headers) is None,
          f"the right password during the back-off: {status} {headers}")
    check("Too many attempts; try again in 1 second<" in text, "no throttle text: " + text)
    check(fixture.record_of("alice") is None, f"a record: {fixture.login_table()}")
    wait_for(lambda: request(server.port, "POST", "/login",
                             {"user": "alice", "password": PASSWORDS["alice"]})[0] == 303,
             "alice's login once the back-off passed", seconds=5)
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


def settled(sockets):
    """True once every one of the non-blocking `sockets` is connected (or
    refused, or closed by the server)."""
    poller = select.poll()
    for s in sockets:
        poller.register(s, select.POLLOUT)
    return len(poller.poll(0)) == len(sockets)


def accept_queue(port):
    """The connections the kernel holds for the server's listeners at `port`,
    not yet accepted: a listening socket's rx_queue in /proc/net/tcp."""
    waiting = 0
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table, encoding="ascii") as f:
            for line in list(f)[1:]:
                fields = line.split()
                if fields[3] == "0A" and int(fields[1].rsplit(":", 1)[1], 16) == port:
                    waiting += int(fields[4].split(":")[1], 16)
    return waiting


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
            wait_for(lambda: settled(slow) and accept_queue(port) == 0, f"the server took in {wave} connections")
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
        code, log = fixture.Server(BIN).stop(how)
        check(code == 0 and f"wto-webadmin: stopping on {signal.strsignal(how)}\n" in log,
              f"{how.name}: exit {code}, {log[-300:]!r}")


def slow_reader(port, source, requests=3000):
    """A connection that sends up to `requests` pipelined GET /login (as many
    as the server takes in) and never reads an answer."""
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.bind((source, 0))
    s.settimeout(20)
    s.connect(("127.0.0.1", port))
    s.setblocking(False)
    data = b"GET /login HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % port * requests
    sent, until = 0, time.monotonic() + 5
    while sent < len(data) and time.monotonic() < until and select.select([], [s], [], 0.2)[1]:
        try:
            sent += s.send(data[sent:])
        except BlockingIOError:
            pass
        except OSError:
            break
    return s


def closed_by_server(s):
    """True once the server has closed (or reset) the connection; reads nothing."""
    poller = select.poll()
    poller.register(s, select.POLLRDHUP)
    return any(events & (select.POLLRDHUP | select.POLLHUP | select.POLLERR) for _, events in poller.poll(0))


def answered(s):
    """True once some answer (or the end) has reached the socket; reads nothing."""
    return bool(select.select([s], [], [], 0)[0])


def answers_in(s):
    """Reads what is left on the socket, for at most 5 s: the answers in it."""
    s.setblocking(True)
    s.settimeout(1)
    got, until = b"", time.monotonic() + 5
    while time.monotonic() < until:
        try:
            chunk = s.recv(65536)
        except OSError:
            break
        if not chunk:
            break
        got += chunk
    return got.count(b"HTTP/1.1 200 ")


def slow_readers(env):
    """8 connections from 2 addresses each send 3000 pipelined GET /login and
    read no answer: each is closed once its exchange passes the deadline
    (1 s here), not only at libmicrohttpd's 30 s idle timeout, with its
    answers unsent; a real user from another address is served."""
    server = env.server("--head-timeout-ms", "1000")
    port = server.port
    readers = [slow_reader(port, f"127.0.4.{1 + n % 2}") for n in range(8)]
    try:
        wait_for(lambda: all(closed_by_server(s) for s in readers), "the server closed every slow reader",
                 seconds=20)
        statuses = [request(port, "GET", "/login")[0] for _ in range(3)]
        counts = [answers_in(s) for s in readers]
    finally:
        for s in readers:
            s.close()
    overdue, _ = server.shut()
    print(f"    answers that reached the slow readers before the deadline: {counts}; "
          f"{overdue} connections shut at their deadline", flush=True)
    check(statuses == [200] * 3, f"the real user's GET /login: {statuses}")
    check(all(n < 3000 for n in counts), f"slow readers got every answer: {counts}")
    check(overdue >= len(readers), f"{overdue} connections shut at their deadline, of {len(readers)}")


def slow_readers_counted(env):
    """16 slow readers from 4 addresses fill a listener of 16 (a limit shortened
    for the test, eviction above 12; the deadline long): they count toward
    the eviction, so the four past 12 close the longest waiting, and a real
    user from another address gets in."""
    server = env.server("--connection-limit", "16", "--head-timeout-ms", "60000")
    port = server.port
    readers = []
    try:
        for address in range(4):
            for _ in range(4):
                s = slow_reader(port, f"127.0.4.{10 + address}")
                readers.append(s)
                wait_for(lambda: answered(s), "answers to a slow reader")  # the server took it in
        wait_for(lambda: sum(closed_by_server(s) for s in readers) >= 4, "4 slow readers closed to make room")
        statuses = [request(port, "GET", "/login")[0] for _ in range(3)]
    finally:
        for s in readers:
            s.close()
    overdue, evicted = server.shut()
    print(f"    {evicted} connections shut to make room, {overdue} at their deadline", flush=True)
    check(statuses == [200] * 3, f"the real user's GET /login: {statuses}")
    check(evicted >= 4 and overdue == 0, f"{evicted} shut to make room, {overdue} at their deadline")


def churn(env):
    """4 addresses hold 3 kept-alive connections each and replace them 40
    times over, beyond the eviction threshold (12 of 16, shortened for the
    test): a real user's kept-alive connection and another's request whose
    body follows its head later are never the ones closed."""
    server = env.server("--connection-limit", "16", "--head-timeout-ms", "60000")
    port = server.port
    keep = http.client.HTTPConnection("127.0.0.1", port, timeout=20, source_address=("127.0.0.1", 0))
    check(exchange(keep, "GET", "/login")[0] == 200, "the kept-alive connection's first request")
    body = urlencode({"user": "alice", "password": PASSWORDS["alice"]}).encode()
    slow = socket.create_connection(("127.0.0.1", port), timeout=20, source_address=("127.0.0.2", 0))
    slow.sendall(b"POST /login HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nExpect: 100-continue\r\n"
                 b"Content-Type: application/x-www-form-urlencoded\r\nContent-Length: %d\r\n\r\n" % (port, len(body)))
    check(slow.recv(4096).startswith(b"HTTP/1.1 100 "), "no 100 Continue: the head was not taken in")
    churners, failed = [], 0

    def churner(address):
        nonlocal failed
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=20, source_address=(address, 0))
        try:
            exchange(conn, "GET", "/login")
        except (OSError, http.client.HTTPException):
            failed += 1
        churners.append(conn)

    try:
        for n in range(12):
            churner(f"127.0.5.{1 + n % 4}")
        for n in range(40):
            old = churners.pop(0)
            old.close()
            churner(f"127.0.5.{1 + n % 4}")
        kept = []
        for _ in range(3):
            try:
                kept.append(exchange(keep, "GET", "/login")[0])
            except (OSError, http.client.HTTPException) as e:
                kept.append(repr(e))
        try:
            slow.sendall(body)
            answer = slow.recv(4096)
        except OSError as e:
            answer = repr(e).encode()
    finally:
        keep.close()
        slow.close()
        for conn in churners:
            conn.close()
    _, evicted = server.shut()
    print(f"    {evicted} connections shut to make room; {failed} churned requests failed", flush=True)
    check(kept == [200] * 3, f"the kept-alive connection after the churn: {kept}")
    check(answer.startswith(b"HTTP/1.1 303 "), f"the request whose body came later: {answer[:60]!r}")
    check(evicted > 0, "the churn went beyond the threshold without an eviction")


def device_cookies(env):
    """A browser that logged in holds a device cookie: while a guesser behind
    its address sprays names and another guesses its account's password
    from elsewhere, it logs in with the cookie; a fresh client, another
    account, a forged cookie get 429. A cookie is held back by its own
    failures only, and a trusted login ends no one else's back-off."""
    server = env.server("--failed-login-delay-ms", "0")
    port = server.port
    right = {"user": "alice", "password": PASSWORDS["alice"]}
    status, headers, _ = request(port, "POST", "/login", right)
    device = device_of(headers)
    check(status == 303 and device, f"alice's login: {status} {headers}")
    check(re.search(DEVICE + r"=[0-9a-f.]+; HttpOnly; SameSite=Strict; Path=/login; Max-Age=\d{7,}(,|$)",
                    headers["Set-Cookie"]) and "Secure" not in headers["Set-Cookie"],
          f"the device cookie's attributes: {headers['Set-Cookie']}")
    other_browser = device_of(request(port, "POST", "/login", right)[1])
    stop = [time.monotonic() + 8.0]  # or once the attempts are made
    retry = {"127.0.0.1": 0, "127.0.0.9": 0}
    lock = threading.Lock()

    def guess(source, n):
        k = 0
        while time.monotonic() < stop[0] and k < 1000:
            k += 1
            time.sleep(0.01)  # a guess every 10 ms: the pace of the attack, no waiting on anything
            user = f"made-up{n}x{k}" if source == "127.0.0.1" else "alice"
            try:
                status, headers, _ = request(port, "POST", "/login", {"user": user, "password": f"guess{k}"},
                                             source=source)
            except (OSError, http.client.HTTPException):
                continue
            if status == 429:
                with lock:
                    retry[source] = max(retry[source], int(headers["Retry-After"]))

    guessers = [threading.Thread(target=guess, args=(source, n)) for source in retry for n in range(2)]
    for t in guessers:
        t.start()
    try:
        # Three checked failures each: both hold back for 4 s and more.
        wait_for(lambda: min(retry.values()) >= 4, f"the address and the account held back 4 s: {retry}", seconds=20)
        attempts = {
            "a fresh client": request(port, "POST", "/login", right),
            "the device cookie": request(port, "POST", "/login", right, device=device),
            "bob with alice's cookie": request(port, "POST", "/login",
                                               {"user": "bob", "password": PASSWORDS["bob"]}, device=device),
            "a forged cookie": request(port, "POST", "/login", right,
                                       device=device[:-1] + ("1" if device[-1] == "0" else "0")),
        }
        renewed = device_of(attempts["the device cookie"][1])
        attempts["the renewed cookie"] = request(port, "POST", "/login", right, device=renewed)
        attempts["the account from elsewhere"] = request(port, "POST", "/login", right, source="127.0.0.9")
        # The other browser's cookie fails once: held back 1 s, the first's not at all.
        attempts["the other browser, wrong"] = request(port, "POST", "/login", dict(right, password="wrong"),
                                                       device=other_browser)
        attempts["the other browser, right"] = request(port, "POST", "/login", right, device=other_browser)
        attempts["the first browser, right"] = request(port, "POST", "/login", right, device=renewed)
    finally:
        stop[0] = 0
        for t in guessers:
            t.join(timeout=60)
    got = {what: a[0] for what, a in attempts.items()}
    print(f"    {got}", flush=True)
    check(got == {"a fresh client": 429, "the device cookie": 303, "bob with alice's cookie": 429,
                  "a forged cookie": 429, "the renewed cookie": 303, "the account from elsewhere": 429,
                  "the other browser, wrong": 403, "the other browser, right": 429,
                  "the first browser, right": 303}, f"the attempts: {got}")
    check(attempts["a fresh client"][1].get("Retry-After", "").isdigit() and
          "Too many attempts; try again in" in attempts["a fresh client"][2], "a fresh client's 429")
    check(attempts["the other browser, right"][1].get("Retry-After") == "1", "the cookie's own back-off")
    for answer in attempts.values():
        token_of(answer[1])
        device_of(answer[1])
    wait_for(lambda: request(port, "POST", "/login", right, device=other_browser)[0] == 303,
             "the other browser once its cookie's back-off passed", seconds=5)
    env.expect_audit(r"login of alice from 127\.0\.0\.1 with a device cookie")
    env.expect_audit(r'failed login for user "alice" from 127\.0\.0\.1 with a device cookie')


def own_pairs(env):
    """alice logs in from her address; bob then logs in from 12 fresh ones,
    past the 8 pairs kept in all (shortened for the test). Under a guess
    flood alice still passes the global bound from her address, and with
    her device cookie from anywhere: bob's logins pushed out only his own."""
    server = env.server("--trusted-pairs", "8", "--failed-login-delay-ms", "0")
    port = server.port
    status, headers, _ = request(port, "POST", "/login", {"user": "alice", "password": PASSWORDS["alice"]},
                                 source="127.0.0.250")
    device = device_of(headers)
    check(status == 303, f"alice's login: {status}")
    for k in range(12):
        login(port, "bob", f"127.0.6.{1 + k}")
    flood = Flood(port)
    try:
        pair = request(port, "POST", "/login", {"user": "alice", "password": PASSWORDS["alice"]},
                       source="127.0.0.250")
        cookie = request(port, "POST", "/login", {"user": "alice", "password": PASSWORDS["alice"]},
                         source="127.0.0.251", device=device) if device else (None, {}, "")
        bob = request(port, "POST", "/login", {"user": "bob", "password": PASSWORDS["bob"]}, source="127.0.6.12")
    finally:
        flood.end()
    for answer in (pair, cookie, bob):
        token_of(answer[1])
        device_of(answer[1])
    print(f"    under the flood ({flood.held[0]} guesses held back): alice from her address {pair[0]}, "
          f"with her device cookie from another {cookie[0]}, bob from his latest {bob[0]}", flush=True)
    check(pair[0] == 303, f"alice from her address under the flood: {pair[0]}")
    check(device and (cookie[0], bob[0]) == (303, 303), f"logins under the flood: {device} {cookie[0]} {bob[0]}")


def refusal_flood(env):
    """4 kept-alive connections make refusals of 4 kinds, 400 each (Host 421,
    Origin 403, a form without its token, a cookie from another address):
    at most 5 records a second of each kind, each kind recorded, the count
    of those left out said, and a genuine record still written."""
    server = env.server()
    port = server.port
    token = login(port, "alice")
    kinds = {
        "host": (dict(method="GET", path="/login", host="evil.example"), 421,
                 r'refused a request for host "evil\.example" from 127\.0\.0\.1'),
        "origin": (dict(method="POST", path="/login", form={"user": "bob", "password": "x"},
                        headers={"Origin": "http://evil.example"}), 403,
                   r'refused a form from origin "http://evil\.example" from 127\.0\.0\.1'),
        "csrf": (dict(method="POST", path="/sessions/purge", form={"csrf": "0" * 32}, token=token), 403,
                 r"refused a form without its token on /sessions/purge from 127\.0\.0\.1"),
        "address": (dict(method="GET", path="/", token=token, source="127.0.0.2"), 403,
                    r"refused the session of alice from 127\.0\.0\.2"),
    }
    wrong = []

    def flood(kind):
        args, want, _ = kinds[kind]
        args = dict(args)
        source = args.pop("source", "127.0.0.1")
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=20, source_address=(source, 0))
        for _ in range(400):
            status = exchange(conn, **args)[0]
            if status != want:
                wrong.append((kind, status))
        conn.close()

    started = time.monotonic()
    threads = [threading.Thread(target=flood, args=(kind,)) for kind in kinds]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=60)
    took = time.monotonic() - started
    login(port, "bob", "127.0.0.3")
    env.expect_audit(r"login of bob from 127\.0\.0\.3")
    server.stop()  # writes the counts left out since the last records
    check(wrong == [], f"other answers: {wrong[:5]}")
    stops = {"host": "refused hosts", "origin": "refused origins", "csrf": "forms refused without their token",
             "address": "sessions refused from another address"}
    for kind, (_, _, pattern) in kinds.items():
        said = re.compile(f"(({pattern}.*)|(the server stops: {stops[kind]}: ))"
                          r"\d+ more refused since the last such record")
        wait_for(lambda: any(said.search(line) for line in audit_lines()[env.audit_from:]),
                 f"the count left out of {kind}")
    lines = audit_lines()[env.audit_from:]
    counts = {kind: sum(bool(re.search(pattern, line)) for line in lines) for kind, (_, _, pattern) in kinds.items()}
    left_out = sum(int(n) for n in re.findall(r"(\d+) more refused since the last such record", "\n".join(lines)))
    print(f"    {4 * 400} refusals in {took:.1f} s: records {counts}, {left_out} left out", flush=True)
    for kind, n in counts.items():
        check(1 <= n <= 5 * (took + 2), f"{n} records of {kind} refusals in {took:.1f} s")
    check(left_out + sum(counts.values()) == 4 * 400, f"{left_out} left out and {sum(counts.values())} recorded")


def public_origin(env):
    """Behind a TLS front (--public-origin https://Device.Example): its forms
    are accepted under the Host the front passes on, whether the listener's
    or the public name; the cookies are Secure; other origins still get 403."""
    server = env.server("--public-origin", "https://Device.Example", "--failed-login-delay-ms", "0")
    port = server.port
    front = {"Origin": "https://device.example"}
    for host in (f"127.0.0.1:{port}", "device.example"):
        status, headers, _ = request(port, "POST", "/login", {"user": "alice", "password": PASSWORDS["alice"]},
                                     host=host, headers=front)
        token = token_of(headers)
        device_of(headers)
        cookies = headers.get("Set-Cookie", "")
        check(status == 303 and token, f"a login through the front, Host {host}: {status}")
        check(re.search(COOKIE + r"=[0-9a-f]+; HttpOnly; SameSite=Strict; Path=/; Secure", cookies) and
              re.search(DEVICE + r"=[0-9a-f.]+; HttpOnly; SameSite=Strict; Path=/login; Secure", cookies),
              f"cookies without Secure: {cookies}")
        text = request(port, "GET", "/sessions", token=token, host=host)[2]
        csrf = re.search(r'name="csrf" value="([0-9a-f]+)"', text).group(1)
        status, headers, _ = request(port, "POST", "/logout", {"csrf": csrf}, token=token, host=host, headers=front)
        check(status == 303 and "; Secure" in headers.get("Set-Cookie", ""), f"the logout: {status} {headers}")
    for origin in ("https://evil.example", "http://device.example", "https://device.example:8443"):
        status, headers, _ = request(port, "POST", "/login", {"user": "bob", "password": PASSWORDS["bob"]},
                                     headers={"Origin": origin})
        check(status == 403 and token_of(headers) is None, f"a form from {origin}: {status}")
    check(request(port, "GET", "/login", host="evil.example")[0] == 421, "another Host")
    env.expect_audit(r"logout of alice from 127\.0\.0\.1")
    env.expect_audit(r'refused a form from origin "https://evil\.example" from 127\.0\.0\.1')


def notice_cookie(env):
    """An action names its notice in a cookie that the page it lands on
    shows once and ends; a cookie a client made itself shows nothing of
    its own, only one of the server's texts, and is ended all the same."""
    server = env.server()
    port = server.port
    token = login(port, "alice")
    status, headers, _ = request(port, "POST", "/sessions/purge", {"csrf": csrf_of(port, token)}, token=token)
    check(status == 303 and headers.get("Location") == "/sessions" and
          re.fullmatch(NOTICE + r"=purged; HttpOnly; SameSite=Strict; Path=/; Max-Age=60", headers.get("Set-Cookie", "")),
          f"the purge's answer: {status} {headers}")
    ended = NOTICE + "=; HttpOnly; SameSite=Strict; Path=/; Max-Age=0"
    for value, shown in (("purged", "The timed-out sessions were purged."), ("all-out", "Everyone was logged out"),
                         ("made-up", None), ("%3Cb%3Eforged%3C%2Fb%3E", None), ("<b>forged</b>", None)):
        for path, cookie in (("/sessions", f"{COOKIE}={token}; {NOTICE}={value}"), ("/login", f"{NOTICE}={value}")):
            status, headers, text = request(port, "GET", path, headers={"Cookie": cookie})
            notice = re.search(r'<p class="msg notice" id="notice">([^<]*)</p>', text)
            check(status == 200 and (notice.group(1).startswith(shown) if shown else notice is None),
                  f"{path} with the notice cookie {value!r}: {status} {notice and notice.group(0)}")
            check(shown or (value not in text and "forged" not in text), f"{path} shows the cookie's {value!r}")
            if re.fullmatch(r"[a-z-]+", value):  # a value every cookie parser takes in
                check(headers.get("Set-Cookie") == ended, f"{path} kept the notice cookie {value!r}: {headers}")
    env.expect_audit(r"alice from 127\.0\.0\.1 purged the timed-out sessions")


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
    ("8 slow readers of 3000 pipelined requests: closed at the exchange's deadline", slow_readers),
    ("16 slow readers fill a listener: they count toward the eviction", slow_readers_counted),
    ("churn from 4 addresses: a real user's kept-alive and slow requests stay", churn),
    ("device cookies: trusted past the account's and address's back-off, held by their own", device_cookies),
    ("another account's logins push out none of alice's trust", own_pairs),
    ("a flood of refusals of 4 kinds: 5 records a second of each, the rest counted", refusal_flood),
    ("--public-origin https://...: its forms accepted, the cookies Secure", public_origin),
    ("an action's notice cookie: shown once; one a client made shows none of its text", notice_cookie),
]


class Env:
    def __init__(self):
        self.servers = []
        self.audit_patterns = []
        self.audit_from = len(audit_lines())

    def server(self, *args, banner=None):
        s = fixture.Server(BIN, *args, banner=banner)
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
            fixture.wait_audit(pattern, self.audit_from)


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
    syslog = fixture.start_device(BIN)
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
            fixture.reset_device()
    syslog.stop()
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
