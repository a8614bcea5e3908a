#!/usr/bin/python3
"""The web admin in a real browser: headless Chromium (Debian's, driven by
chromedriver through selenium) against wto-webadmin, the platform tree and
a shadow fixture, all inside the test sandbox, on loopback only.

Each scenario is one row of SCENARIOS. Every row asserts on the page text
and the HTTP status and leaves a screenshot NN-name.png in --out.
Run through ctest (webadmin_browser), which starts it in wto-sandbox.
"""
import argparse
import http.client
import json
import os
import re
import shutil
import signal
import sys
import tempfile
import threading
import time
import traceback

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testing"))
from webadmin_fixture import (COOKIE, DEVICE, IDLE, NOTICE, PASSWORDS, PRIVATE, SCRIPT_USER, Failure,  # noqa: E402
                              Server, audit_lines, check, ctl, login_table, record_of, reset_device,
                              start_device, xml_write)
from webadmin_fixture import wait_audit as audit  # noqa: E402
from selenium import webdriver  # noqa: E402
from selenium.common.exceptions import NoAlertPresentException, WebDriverException  # noqa: E402
from selenium.webdriver.chrome.service import Service  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

CHROMIUM = "/usr/lib/chromium/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
FAILED_LOGIN_DELAY_MS = 600


# ---- a browser, and plain HTTP clients ------------------------------------

class Browser:
    def __init__(self, base, flags=()):
        self.base = base
        self.profile = tempfile.mkdtemp(prefix="webadmin-chromium-")
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     f"--user-data-dir={self.profile}", "--window-size=1000,700", *flags):
            options.add_argument(flag)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        options.set_capability("goog:loggingPrefs", {"performance": "ALL"})
        self.driver = webdriver.Chrome(service=Service(executable_path=CHROMEDRIVER), options=options)
        self.driver.set_page_load_timeout(20)

    def quit(self):
        try:
            self.driver.quit()
        finally:
            shutil.rmtree(self.profile, ignore_errors=True)

    def statuses(self):
        """HTTP statuses of the documents loaded since the last call,
        redirects included, in order: [(path, status), ...]."""
        seen = []
        for entry in self.driver.get_log("performance"):
            message = json.loads(entry["message"])["message"]
            params = message.get("params", {})
            if params.get("type") != "Document":
                continue
            if message["method"] == "Network.requestWillBeSent" and "redirectResponse" in params:
                response = params["redirectResponse"]
            elif message["method"] == "Network.responseReceived":
                response = params["response"]
            else:
                continue
            if response["url"].startswith(self.base + "/"):  # not the browser's own new-tab page
                seen.append((response["url"][len(self.base):], response["status"]))
        return seen

    def get(self, path):
        self.statuses()
        self.driver.get(self.base + path)
        return self.statuses()

    def submit(self, button):
        """Clicks a submit button and waits for the next page."""
        self.statuses()
        old = self.driver.find_element(By.TAG_NAME, "html")
        button.click()
        WebDriverWait(self.driver, 20).until(lambda d: gone(old))
        WebDriverWait(self.driver, 20).until(
            lambda d: d.execute_script("return document.readyState") == "complete")
        return self.statuses()

    def fill_login(self, user, password):
        """Opens /login and types; returns the button that sends the form."""
        self.get("/login")
        self.driver.find_element(By.ID, "user").send_keys(user)
        self.driver.find_element(By.ID, "password").send_keys(password)
        return self.driver.find_element(By.CSS_SELECTOR, "form[action='/login'] button")

    def login(self, user, password):
        return self.submit(self.fill_login(user, password))

    def text(self):
        return self.driver.find_element(By.TAG_NAME, "body").text

    def path(self):
        return re.sub(r"^http://[^/]+", "", self.driver.current_url)

    def cookie(self):
        return self.driver.get_cookie(COOKIE)

    def shot(self, name):
        self.driver.save_screenshot(os.path.join(OUT, name + ".png"))


class Client:
    """A plain HTTP client with one session cookie; no redirects followed."""

    def __init__(self, host, port):
        self.host, self.port, self.token = host, port, None

    def request(self, method, path, form=None, origin=None):
        conn = http.client.HTTPConnection(self.host, self.port, timeout=20)
        headers = {"Cookie": f"{COOKIE}={self.token}"} if self.token else {}
        if origin:
            headers["Origin"] = origin
        body = None
        if form is not None:
            from urllib.parse import urlencode
            body = urlencode(form)
            headers["Content-Type"] = "application/x-www-form-urlencoded"
        conn.request(method, path, body=body, headers=headers)
        response = conn.getresponse()
        text = response.read().decode("utf-8", "replace")
        cookie = response.getheader("Set-Cookie") or ""
        found = re.match(COOKIE + r"=([0-9a-f]*);", cookie)
        if found:
            self.token = found.group(1) or None
        conn.close()
        return response.status, response.getheader("Location"), text

    def login(self, user):
        return self.request("POST", "/login", {"user": user, "password": PASSWORDS[user]})


def let_in_again(port, user="alice"):
    """Once the back-off of `user` and 127.0.0.1 has passed, a right password
    logs in (429 until then) and starts both counts over, so the next rows
    are not held back; the session is dropped with the table."""
    client = Client("127.0.0.1", port)
    deadline = time.monotonic() + 70
    while True:
        status = client.login(user)[0]
        if status == 303:
            return
        check(status == 429 and time.monotonic() < deadline, f"{user}'s login after the back-off: {status}")
        time.sleep(0.1)


def expect_page(statuses, want, what):
    check([s for _, s in statuses] == want, f"{what}: statuses {statuses}, expected {want}")


# ---- the scenarios --------------------------------------------------------

def wrong_password(env):
    b = env.browser(env.server.v4)
    button = b.fill_login("alice", "not-her-password")
    started = time.monotonic()
    statuses = b.submit(button)
    waited = time.monotonic() - started
    b.shot("01-wrong-password")
    expect_page(statuses, [403], "a wrong password")
    check("Wrong user name or password." in b.text(), "no error text: " + b.text())
    check(waited >= FAILED_LOGIN_DELAY_MS / 1000, f"answered after {waited:.3f} s, before the fixed delay")
    check(b.cookie() is None, "a failed login set a cookie")
    check(login_table() == [], f"a failed login left a record: {login_table()}")
    wrong_user_text = b.text()
    audit(r'failed login for user "alice" from 127\.0\.0\.1')
    # The unknown user from the same address, once its back-off has passed.
    let_in_again(env.server.port)
    expect_page(b.login("nobody", "not-her-password"), [403], "an unknown user")
    check(b.text() == wrong_user_text, "an unknown user and a wrong password are told apart")
    audit(r'failed login for user "nobody" from 127\.0\.0\.1')
    let_in_again(env.server.port)


def right_password(env):
    b = env.browser(env.server.v4)
    statuses = b.login("alice", PASSWORDS["alice"])
    b.shot("02-dashboard")
    expect_page(statuses, [303, 200], "a right password")
    check(b.path() == "/", "not on the dashboard: " + b.path())
    text = b.text()
    for want in ("Signed in as\nalice", "Your address\n127.0.0.1", "Idle timeout\n5 minutes",
                 "Since your last request"):
        check(want in text, f"dashboard lacks {want!r}: {text}")
    cookie = b.cookie()
    check(cookie is not None and re.fullmatch(r"[0-9a-f]{32}", cookie["value"]), f"session cookie: {cookie}")
    check(cookie["httpOnly"] and cookie.get("sameSite") == "Strict" and cookie["path"] == "/",
          f"cookie attributes: {cookie}")
    record = record_of("alice")
    check(record is not None and record["ip"] == "127.0.0.1" and record["login"] == "1",
          f"table after login: {login_table()}")
    # The dashboard tells the idle time before this request refreshed it.
    xml_write("set", f"/wto/item:{record['index']}/wto_time", str(record["time"] - 42))
    expect_page(b.get("/"), [200], "the dashboard again")
    idle = b.driver.find_element(By.ID, "idle").text
    check(idle in ("42 s", "43 s"), f"42 idle seconds shown as {idle!r}")
    check(record_of("alice")["time"] >= record["time"], f"the request did not refresh the stamp: {login_table()}")
    audit(r"login of alice from 127\.0\.0\.1")


def sessions_log_out(env):
    b = env.browser(env.server.v4)
    expect_page(b.login("alice", PASSWORDS["alice"]), [303, 200], "alice's login")
    bob = Client("127.0.0.1", env.server.port)
    check(bob.login("bob")[0] == 303 and bob.request("GET", "/")[0] == 200, "bob's login")
    statuses = b.get("/sessions")
    b.shot("03-sessions")
    expect_page(statuses, [200], "/sessions")
    rows = [r.text for r in b.driver.find_elements(By.CSS_SELECTOR, "tbody tr")]
    check(any(r.startswith("alice 127.0.0.1") for r in rows) and any(r.startswith("bob 127.0.0.1") for r in rows),
          f"/sessions rows: {rows}")
    b.driver.set_window_size(390, 844)  # a phone: nothing may need sideways scrolling
    expect_page(b.get("/sessions"), [200], "/sessions on a phone")
    b.shot("03-sessions-phone")
    width = b.driver.execute_script("return [document.documentElement.scrollWidth, window.innerWidth]")
    check(width[0] <= width[1], f"/sessions is {width[0]} px wide in a {width[1]} px window")
    b.driver.set_window_size(1000, 700)
    button = b.driver.find_element(By.XPATH, "//tr[td[1]='bob']//button")
    statuses = b.submit(button)
    b.shot("04-sessions-after-log-out")
    expect_page(statuses, [303, 200], "log out of bob")
    check("bob" not in [r.text.split(" ")[0] for r in b.driver.find_elements(By.CSS_SELECTOR, "tbody tr")],
          "bob still listed")
    check(record_of("bob") is None and record_of("alice") is not None, f"table: {login_table()}")
    status, location, _ = bob.request("GET", "/")
    check(status == 303 and location == "/login", f"bob's next request: {status} {location}")
    audit(r'alice from 127\.0\.0\.1 logged out "bob"')
    # And one's own logout, from the dashboard.
    b.get("/")
    statuses = b.submit(b.driver.find_element(By.CSS_SELECTOR, "form[action='/logout'] button"))
    expect_page(statuses, [303, 200], "alice's own logout")
    check(b.path() == "/login" and "Sign in" in b.text() and b.cookie() is None, "after logout: " + b.path())
    check(record_of("alice") is None, f"alice's record after logout: {login_table()}")
    audit(r"logout of alice from 127\.0\.0\.1")


def timed_out(env):
    b = env.browser(env.server.v4)
    expect_page(b.login("alice", PASSWORDS["alice"]), [303, 200], "alice's login")
    record = record_of("alice")
    xml_write("set", f"/wto/item:{record['index']}/wto_time", str(record["time"] - 301))
    statuses = b.get("/sessions")
    b.shot("05-timed-out")
    expect_page(statuses, [303, 200], "a request after 301 idle seconds")
    check(b.path() == "/login?ended", "not sent to the login page: " + b.path())
    check("Your session ended after 5 minutes without activity" in b.text(), "no timeout message: " + b.text())
    check(record_of("alice") is None, f"the timed-out record stayed: {login_table()}")
    check(b.cookie() is None, "the ended session's cookie stayed")
    audit(r"session of alice from 127\.0\.0\.1 ended after 5 minutes without activity")


def other_address(env):
    first = env.browser(env.server.v4)
    expect_page(first.login("alice", PASSWORDS["alice"]), [303, 200], "alice's login over IPv4")
    second = env.browser(env.server.v6)
    second.get("/login")
    stolen = first.cookie()
    second.driver.add_cookie({"name": COOKIE, "value": stolen["value"], "path": "/"})
    statuses = second.get("/")
    second.shot("06-other-address")
    expect_page(statuses, [403], "the first browser's cookie from ::1")
    check("This account is in use from another address" in second.text(), "no 403 text: " + second.text())
    check(record_of("alice")["ip"] == "127.0.0.1", f"the record changed: {login_table()}")
    audit(r"refused the session of alice from ::1 \(logged in from 127\.0\.0\.1\)")
    expect_page(first.get("/"), [200], "the first browser afterwards")
    check("Signed in as\nalice" in first.text(), "the first session broke: " + first.text())


def no_setting(env):
    b = env.browser(env.server.v4)
    expect_page(b.login("alice", PASSWORDS["alice"]), [303, 200], "alice's login")
    check(ctl("del", IDLE).returncode == 0, "cannot remove the idle setting")
    try:
        statuses = b.get("/")
        b.shot("07-no-setting")
        expect_page(statuses, [503], "a request without an idle setting")
        check("The idle timeout is not configured" in b.text(), "no 503 text: " + b.text())
    finally:
        ctl("set", IDLE, "5")
    expect_page(b.get("/"), [200], "the same session once the setting is back")


def escaped_name(env):
    b = env.browser(env.server.v4)
    expect_page(b.login(SCRIPT_USER, PASSWORDS[SCRIPT_USER]), [303, 200], "login of the <script> user")
    check("Signed in as\n" + SCRIPT_USER in b.text(), "the name is not shown as text: " + b.text())
    expect_page(b.get("/sessions"), [200], "/sessions")
    b.shot("08-escaped-name")
    cells = [c.text for c in b.driver.find_elements(By.CSS_SELECTOR, "tbody td:first-child")]
    check(SCRIPT_USER in cells, f"the name is not listed as text: {cells}")
    check(b.driver.find_elements(By.TAG_NAME, "script") == [], "a script element made it into the page")
    try:
        b.driver.switch_to.alert
        raise Failure("the name ran as a script")
    except NoAlertPresentException:
        pass
    check(record_of(SCRIPT_USER) is not None, f"table: {login_table()}")


def many_at_once(env):
    b = env.browser(env.server.v4)
    expect_page(b.login("alice", PASSWORDS["alice"]), [303, 200], "alice's login")
    users = [f"user{i}" for i in range(1, 9)]
    problems = []

    def browse(user, host):
        try:
            browse_as(user, host)
        except Exception as e:  # a thread's failure is the row's
            problems.append(f"{user}: {e!r}")

    def browse_as(user, host):
        client = Client(host, env.server.port)
        status = client.login(user)[0]
        if status != 303:
            problems.append(f"{user}: login gave {status}")
            return
        for round_ in range(10):
            for path in ("/", "/sessions"):
                status, location, text = client.request("GET", path)
                if status != 200 or (path == "/" and user not in text):
                    problems.append(f"{user}: round {round_} {path} gave {status} {location}")
                    return

    threads = [threading.Thread(target=browse, args=(u, "127.0.0.1" if i % 2 else "::1"))
               for i, u in enumerate(users)]
    for t in threads:
        t.start()
    for _ in range(5):
        expect_page(b.get("/sessions"), [200], "the browser beside the clients")
    for t in threads:
        t.join(timeout=60)
    check(problems == [], f"sessions broke: {problems}")
    expect_page(b.get("/sessions"), [200], "/sessions after the clients")
    b.shot("09-many-at-once")
    table = {r["name"]: r for r in login_table()}
    check(sorted(table) == sorted(users + ["alice"]), f"records kept: {sorted(table)}")
    for i, u in enumerate(users):
        want = "127.0.0.1" if i % 2 else "::1"
        check(table[u]["ip"] == want and table[u]["login"] == "1", f"{u}'s record: {table[u]}")
    rows = [r.text.split(" ")[0] for r in b.driver.find_elements(By.CSS_SELECTOR, "tbody tr")]
    check(sorted(rows) == sorted(users + ["alice"]), f"/sessions lists {rows}")


def forged_form(env):
    b = env.browser(env.server.v4)
    expect_page(b.login("alice", PASSWORDS["alice"]), [303, 200], "alice's login")
    client = Client("127.0.0.1", env.server.port)
    client.token = b.cookie()["value"]
    for form in ({}, {"csrf": "0" * 32}):
        status, _, text = client.request("POST", "/sessions/logout-all", form)
        check(status == 403 and "This form has expired" in text, f"a form without its token: {status}")
    statuses = b.get("/sessions")
    csrf = b.driver.find_element(By.NAME, "csrf").get_attribute("value")
    status, _, text = client.request("POST", "/sessions/logout-all", {"csrf": csrf}, origin="http://evil.example")
    check(status == 403 and "from another site" in text, f"a cross-site form with the right token: {status}")
    stranger = Client("127.0.0.1", env.server.port)
    status, _, _ = stranger.request("POST", "/login", {"user": "bob", "password": PASSWORDS["bob"]},
                                    origin="http://evil.example")
    check(status == 403 and stranger.token is None and record_of("bob") is None, f"a cross-site login: {status}")
    check(record_of("alice") is not None, f"a forged form logged out: {login_table()}")
    audit(r"refused a form without its token on /sessions/logout-all from 127\.0\.0\.1 \(session of alice\)")
    audit(r'refused a form from origin "http://evil\.example" from 127\.0\.0\.1')
    b.shot("10-forged-form")
    expect_page(statuses, [200], "/sessions after forged forms")
    statuses = b.submit(b.driver.find_element(By.CSS_SELECTOR, "form[action='/sessions/logout-all'] button"))
    expect_page(statuses, [303, 303, 200], "the real log-everyone-out button")
    check(login_table() == [] and b.path() == "/login", f"after log everyone out: {login_table()}")
    audit(r"alice from 127\.0\.0\.1 logged everyone out")


def bad_requests(env):
    form = "application/x-www-form-urlencoded"
    cases = [  # method, path, content type, body, status
        ("GET", "/nothing", None, None, 404),
        ("PUT", "/login", None, None, 405),
        ("GET", "/logout", None, None, 405),
        ("POST", "/sessions", form, "csrf=x", 405),
        ("POST", "/login", "text/plain", "user=alice", 415),
        ("POST", "/login", form, "user=%zz", 400),
        ("POST", "/login", form, "a" * 40000, 413),
        ("POST", "/logout", form, "csrf=x", 303),  # no session: to the login page
    ]
    for method, path, content_type, body, want in cases:
        conn = http.client.HTTPConnection("127.0.0.1", env.server.port, timeout=20)
        conn.request(method, path, body=body, headers={"Content-Type": content_type} if content_type else {})
        got = conn.getresponse().status
        conn.close()
        check(got == want, f"{method} {path} ({content_type}): {got}, expected {want}")
    b = env.browser(env.server.v4)
    statuses = b.get("/no/such/page")
    b.shot("11-not-found")
    expect_page(statuses, [404], "an unknown page")
    check("There is no such page." in b.text(), "no 404 text: " + b.text())
    check(login_table() == [], f"bad requests left records: {login_table()}")


def too_many_attempts(env):
    b = env.browser(env.server.v4)
    button = b.fill_login("alice", PASSWORDS["alice"])
    # A guesser's third failure (each once the back-off before it passed)
    # holds alice back for 4 s: the browser's right password comes within.
    guesser = Client("127.0.0.1", env.server.port)
    failures, deadline = 0, time.monotonic() + 30
    while failures < 3:
        status = guesser.request("POST", "/login", {"user": "alice", "password": "not-her-password"})[0]
        check(status in (403, 429) and time.monotonic() < deadline, f"a guess: {status}")
        failures += status == 403
        if status == 429:
            time.sleep(0.1)
    statuses = b.submit(button)
    b.shot("12-too-many-attempts")
    expect_page(statuses, [429], "the right password during the back-off")
    check(re.search(r"(?m)Too many attempts; try again in (1 second|\d+ seconds)$", b.text()), "no throttle text: " + b.text())
    check(b.cookie() is None and record_of("alice") is None, f"logged in while held back: {login_table()}")
    audit(r'throttled login attempt for user "alice" from 127\.0\.0\.1')
    let_in_again(env.server.port)


def ended_stays_ended(env):
    first = env.browser(env.server.v4)
    expect_page(first.login("alice", PASSWORDS["alice"]), [303, 200], "alice's login in the first browser")
    old = first.cookie()["value"]
    second = env.browser(env.server.v4)
    expect_page(second.login("alice", PASSWORDS["alice"]), [303, 200], "alice's login in a second browser")
    expect_page(first.get("/"), [303, 200], "the first browser after the second login")
    check(first.path() == "/login", "the first browser's cookie outlived the second login: " + first.path())
    second.get("/")
    expect_page(second.submit(second.driver.find_element(By.CSS_SELECTOR, "form[action='/logout'] button")),
                [303, 200], "the logout in the second browser")
    expect_page(second.login("alice", PASSWORDS["alice"]), [303, 200], "alice's next login")
    first.driver.add_cookie({"name": COOKIE, "value": old, "path": "/"})
    statuses = first.get("/")
    first.shot("13-ended-stays-ended")
    expect_page(statuses, [303, 200], "an old cookie after the next login")
    check(first.path() == "/login" and "Sign in" in first.text(), "the old cookie came back: " + first.path())
    expect_page(second.get("/"), [200], "the latest login")
    audit(r"logout of alice from 127\.0\.0\.1")


def idle_zero_log_everyone_out(env):
    b = env.browser(env.server.v4)
    expect_page(b.login("alice", PASSWORDS["alice"]), [303, 200], "alice's login")
    ctl("set", IDLE, "0")
    bob = Client("127.0.0.1", env.server.port)
    check(bob.login("bob")[0] == 303, "bob's login")
    status, _, text = bob.request("GET", "/sessions")
    csrf = re.search(r'name="csrf" value="([0-9a-f]+)"', text).group(1)
    check(bob.request("POST", "/sessions/logout-all", {"csrf": csrf})[0] == 303, "bob's Log everyone out")
    statuses = b.get("/")
    b.shot("14-idle-zero-logged-out")
    expect_page(statuses, [303, 200], "alice's page after Log everyone out, idle setting 0")
    check(b.path() == "/login", "alice's session outlived Log everyone out: " + b.path())
    audit(r"bob from 127\.0\.0\.1 logged everyone out")


def rebound_name(env):
    # A name under a stranger's control that resolves to the device.
    b = env.browser(f"http://evil.example:{env.server.port}",
                    flags=("--host-resolver-rules=MAP evil.example 127.0.0.1",))
    statuses = b.get("/login")
    b.shot("15-rebound-name")
    expect_page(statuses, [421], "the admin under another name")
    check("This device does not answer to that name." in b.text(), "no 421 text: " + b.text())
    check(b.driver.find_elements(By.ID, "password") == [], "a login form under another name")
    audit(rf'refused a request for host "evil\.example:{env.server.port}" from 127\.0\.0\.1')


def device_cookie_flood(env):
    # Last: the flood leaves 127.0.0.1 held back for the untrusted.
    b = env.browser(env.server.v4)
    expect_page(b.login("alice", PASSWORDS["alice"]), [303, 200], "alice's first login")
    b.get("/login")  # the device cookie is sent to /login only
    device = b.driver.get_cookie(DEVICE)
    check(device is not None and device["httpOnly"] and device.get("sameSite") == "Strict" and
          device["path"] == "/login" and device.get("expiry", 0) > time.time() + 86400 * 30,
          f"the device cookie: {device}")
    b.get("/")
    expect_page(b.submit(b.driver.find_element(By.CSS_SELECTOR, "form[action='/logout'] button")), [303, 200],
                "alice's logout")
    # Guessers behind the browser's own address spray made-up names.
    stop, held, lock = [time.monotonic() + 60], [0], threading.Lock()

    def guess(n):
        k = 0
        while time.monotonic() < stop[0] and k < 2000:
            k += 1
            time.sleep(0.01)  # the attack's pace
            try:
                status = Client("127.0.0.1", env.server.port).request(
                    "POST", "/login", {"user": f"made-up{n}x{k}", "password": "guess"})[0]
            except (OSError, http.client.HTTPException):
                continue
            with lock:
                held[0] += status == 429
    guessers = [threading.Thread(target=guess, args=(n,)) for n in range(8)]
    for t in guessers:
        t.start()
    try:
        deadline = time.monotonic() + 20
        while held[0] < 20:
            check(time.monotonic() < deadline, "the guessers were not held back")
            time.sleep(0.05)
        fresh = env.browser(env.server.v4)
        button = fresh.fill_login("alice", PASSWORDS["alice"])
        # The address's back-off doubles with each guess let through, and a
        # guess is let through the moment a hold ends: the fresh browser's
        # click must fall inside a hold that outlasts it. A probe of a name
        # of its own is held by the address alone (the bound of all failures
        # holds for at most a second).
        deadline, probe = time.monotonic() + 60, 0
        while True:
            probe += 1
            status, _, text = Client("127.0.0.1", env.server.port).request(
                "POST", "/login", {"user": f"probe{probe}", "password": "guess"})
            hold = re.search(r"try again in (\d+) second", text)
            if status == 429 and hold and int(hold.group(1)) >= 8:
                break
            check(time.monotonic() < deadline, "the guessers' address was never held back for long")
            time.sleep(0.2)  # the probe's pace
        statuses = fresh.submit(button)
        fresh.shot("16-fresh-browser-during-flood")
        expect_page(statuses, [429], "a fresh browser during the flood")
        check(re.search(r"(?m)Too many attempts; try again in (1 second|\d+ seconds)$", fresh.text()), "no throttle text: " + fresh.text())
        statuses = b.login("alice", PASSWORDS["alice"])
        b.shot("17-device-cookie-during-flood")
        expect_page(statuses, [303, 200], "the browser with its device cookie during the flood")
        check("Signed in as\nalice" in b.text(), "not signed in: " + b.text())
    finally:
        stop[0] = 0
        for t in guessers:
            t.join(timeout=60)
    audit(r"login of alice from 127\.0\.0\.1 with a device cookie")


# Each action on /sessions: its button, the statuses and the page it lands
# on (/login when it ended alice's own session too), what that page says.
ACTIONS = {
    "purge": ("form[action='/sessions/purge'] button", [303, 200], "/sessions",
              "The timed-out sessions were purged."),
    "reset": ("form[action='/sessions/reset'] button", [303, 200], "/sessions", "Every idle clock was restarted."),
    "log out bob": ("//tr[td[1]='bob']//button", [303, 200], "/sessions", "The user was logged out."),
    "log out alice": ("//tr[td[1]='alice']//button", [303, 303, 200], "/login", "You logged yourself out."),
    "log everyone out": ("form[action='/sessions/logout-all'] button", [303, 303, 200], "/login",
                         "Everyone was logged out, you too."),
}


def action_notice(action, shot):
    """The action's landing page says what it did, once."""
    button, want, landing, said = ACTIONS[action]

    def scenario(env):
        b = env.browser(env.server.v4)
        expect_page(b.login("alice", PASSWORDS["alice"]), [303, 200], "alice's login")
        bob = Client("127.0.0.1", env.server.port)
        check(bob.login("bob")[0] == 303, "bob's login")
        expect_page(b.get("/sessions"), [200], "/sessions")
        check(b.driver.find_elements(By.ID, "notice") == [], "a notice before any action")
        by = By.XPATH if button.startswith("//") else By.CSS_SELECTOR
        statuses = b.submit(b.driver.find_element(by, button))
        b.shot(shot)
        expect_page(statuses, want, action)
        check(b.path() == landing, f"{action} landed on {b.path()}")
        told = [n.text for n in b.driver.find_elements(By.ID, "notice")]
        check(told == [said], f"{action}: the page says {told}: {b.text()}")
        check(b.driver.get_cookie(NOTICE) is None, f"the notice cookie outlived its page: {b.driver.get_cookie(NOTICE)}")
        expect_page(b.get(landing), [200], f"{landing} again")
        check(b.driver.find_elements(By.ID, "notice") == [], f"{action}: the notice was told twice")
    return scenario


SCENARIOS = [
    ("wrong password: the error, no cookie, no record", wrong_password),
    ("right password: the dashboard, the record", right_password),
    ("/sessions lists the user; log out removes them", sessions_log_out),
    ("stamp past the limit: /login with the message, record gone", timed_out),
    ("the first browser's cookie from ::1: 403, first still works", other_address),
    ("idle setting removed: 503", no_setting),
    ("a <script> user name is shown escaped", escaped_name),
    ("8 clients beside one browser: every session and record kept", many_at_once),
    ("a form without its CSRF token, or from another site, changes nothing", forged_form),
    ("malformed requests get a clear status and change nothing", bad_requests),
    ("a right password while held back: 429 and its text, no session", too_many_attempts),
    ("after a logout and a new login, an old cookie stays ended", ended_stays_ended),
    ("idle setting 0: Log everyone out ends the other browser's session", idle_zero_log_everyone_out),
    ("the admin under a rebound name: 421", rebound_name),
    ("Purge timed-out: /sessions says so, once", action_notice("purge", "18-purged")),
    ("Restart idle clocks: /sessions says so, once", action_notice("reset", "19-reset")),
    ("Log out of another user: /sessions says so, once", action_notice("log out bob", "20-user-logged-out")),
    ("Log out of oneself on /sessions: /login says so, once", action_notice("log out alice", "21-self-logged-out")),
    ("Log everyone out: /login says so, once", action_notice("log everyone out", "22-everyone-logged-out")),
    # Last: the flood leaves 127.0.0.1 held back for the untrusted.
    ("a guessing flood from the browser's address: its device cookie logs in, a fresh one 429",
     device_cookie_flood),
]


class Env:
    def __init__(self, server):
        self.server = server
        self.browsers = []

    def browser(self, base, flags=()):
        b = Browser(base, flags)
        self.browsers.append(b)
        return b

    def tokens(self):
        return [b.cookie()["value"] for b in self.browsers if b.cookie()]

    def close(self):
        for b in self.browsers:
            b.quit()
        self.browsers = []


def gone(element):
    """True once the element no longer belongs to the page. Chromium reports a
    node of a page just replaced either as stale or, during the swap, as one
    that "does not belong to the document": both mean the old page is gone."""
    try:
        element.is_enabled()
        return False
    except WebDriverException:
        return True


def main():
    global OUT
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    if not os.environ.get("WTO_IN_SANDBOX"):
        sys.exit("browser_test: run me inside wto-sandbox")
    OUT = args.out
    shutil.rmtree(OUT, ignore_errors=True)
    os.makedirs(OUT)
    signal.alarm(280)  # the whole run is bounded, whatever hangs

    syslog = start_device(args.bin)
    server = Server(args.bin, "--failed-login-delay-ms", str(FAILED_LOGIN_DELAY_MS),
                    log_path=os.path.join(OUT, "server.log"))
    check("http://[::1]:" in server.serving, f"the server did not report its addresses: {server.serving!r}")
    failed = 0
    secrets = list(PASSWORDS.values())
    for n, (name, scenario) in enumerate(SCENARIOS, 1):
        env = Env(server)
        started = time.monotonic()
        try:
            scenario(env)
            print(f"[  OK  ] {n}. {name} ({time.monotonic() - started:.1f} s)", flush=True)
        except Exception:  # one row's failure must not hide the others
            failed += 1
            print(f"[ FAIL ] {n}. {name}\n{traceback.format_exc()}", flush=True)
        finally:
            try:
                secrets += env.tokens()
            finally:
                env.close()
                reset_device()
    code, log_text = server.stop()
    syslog.stop()
    log_text += "\n".join(audit_lines())  # neither log may hold a secret
    leaked = [s for s in secrets if s in log_text]
    if code != 0 or leaked or "login refused" not in log_text:
        failed += 1
        print(f"[ FAIL ] the server's log and exit: exit {code}, secrets in the log: {len(leaked)}\n{log_text}")
    else:
        print("[  OK  ] the server's log names no password or token, and it stopped cleanly")
    print(f"screenshots in {OUT}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
