#!/usr/bin/env python3
"""report.py OUT RESULTS.json: the table of figures.

Reads Google Benchmark's JSON (medians of the repetitions), prints one table
(figure, value, ratio to the floor and to the peer, target, verdict), and
writes OUT/table.csv, OUT/results.csv (every benchmark measured),
OUT/missed.txt (the targets missed, one a line) and OUT/chkTime.dat for the
plot. A benchmark that reported an error measured nothing: its rows are
dropped and named, and a target that needs it is "not measured". Rows that
set the project against an in-process peer are comparisons and a busy-poll
projection is a bound: neither is a target. The last line printed counts
the targets met, missed and not measured."""
import csv
import json
import re
import sys

SCALE = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}
NS = [1, 10, 100, 1000]
NAN = float("nan")
LOGIN_OPS = ("wto_chkTime", "wto_setTime", "wto_getTime", "wto_delTimeoutNode")


def missing(*values):
    return any(v is None or v != v for v in values)


def ratio(a, b):
    return NAN if missing(a, b) or b == 0 else a / b


def short_name(b):
    return re.sub(r"/iterations:[0-9]+", "", b.get("run_name", b["name"]).replace("/real_time", ""))


class Results:
    """The medians of the benchmarks that measured, and those that errored."""

    def __init__(self, path):
        with open(path) as f:
            doc = json.load(f)
        self.runs = {}
        self.errors = {}
        for b in doc["benchmarks"]:
            name = short_name(b)
            if b.get("error_occurred"):
                self.errors.setdefault(name, b.get("error_message", ""))
                continue
            if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
                continue
            unit = SCALE[b.get("time_unit", "ns")]
            entry = {k: v for k, v in b.items() if isinstance(v, (int, float))}
            entry["us"] = b["real_time"] * unit
            entry["cpu_us"] = b["cpu_time"] * unit
            self.runs[name] = entry
        for name in self.errors:
            self.runs.pop(name, None)

    def us(self, name):
        return self.runs[name]["us"] if name in self.runs else NAN

    def counter(self, name, key):
        return self.runs.get(name, {}).get(key, NAN)

    def cpu_per_round_trip(self, name):
        """Client and daemon CPU time of one round trip, in microseconds."""
        return self.counter(name, "cpu_us") + self.counter(name, "daemon_cpu_us")


class Rows:
    """The table: figures, targets (met, MISSED or not measured),
    comparisons with a peer and bounds."""

    def __init__(self):
        self.rows = []

    def figure(self, figure, value, unit, floor=None, peer=None):
        self.rows.append([figure, value, unit, floor, peer, "", ""])

    def target(self, figure, value, unit, goal, ok, needs, floor=None, peer=None):
        """ok() is asked only when every value of `needs` was measured."""
        verdict = "not measured" if missing(*needs) else ("yes" if ok() else "MISSED")
        self.rows.append([figure, value, unit, floor, peer, goal, verdict])

    def comparison(self, figure, value, unit, text, floor=None, peer=None):
        self.rows.append([figure, value, unit, floor, peer, "comparison: " + text, ""])

    def bound(self, figure, value, unit, text, floor=None):
        self.rows.append([figure, value, unit, floor, None, "bound: " + text, ""])

    def verdicts(self, verdict):
        return [x[0].strip() for x in self.rows if x[6] == verdict]


def trips_row(rows, r, figure, name):
    """Round trips the daemons counted against those the benchmark expects
    (within its trips_tolerance, where a few calls of the loop send one
    more)."""
    counted, expected = r.counter(name, "round_trips"), r.counter(name, "expected_round_trips")
    tolerance = r.counter(name, "trips_tolerance")
    tolerance = 0 if missing(tolerance) else tolerance
    goal = f"= {fmt(expected, 0)}" + (f" (+{fmt(tolerance)})" if tolerance else "")
    rows.target(figure, counted, "", goal, lambda: expected <= counted <= expected + tolerance, (counted, expected))


def round_trip_rows(rows, r):
    floor = r.us("BM_floor_pingpong")
    get, setv = r.us("BM_cfgtree_get"), r.us("BM_cfgtree_set")
    rget, rset = r.us("BM_redis_get"), r.us("BM_redis_set")
    rows.figure("raw ping-pong round trip (floor)", floor, "us", ratio(floor, floor))
    rows.target("cfgtree GET round trip", get, "us", "<=1.15 floor, < Redis GET",
                lambda: get <= 1.15 * floor and get < rget, (get, floor, rget), ratio(get, floor), ratio(get, rget))
    rows.target("cfgtree SET round trip", setv, "us", "<=1.15 floor, < Redis SET",
                lambda: setv <= 1.15 * floor and setv < rset, (setv, floor, rset), ratio(setv, floor),
                ratio(setv, rset))
    rows.figure("Redis GET (peer)", rget, "us", ratio(rget, floor))
    rows.figure("Redis SET (peer)", rset, "us", ratio(rset, floor))
    rows.figure("CPU per round trip: floor, both processes", r.cpu_per_round_trip("BM_floor_pingpong"), "us")
    rows.figure("CPU per round trip: cfgtree GET, client + daemon", r.cpu_per_round_trip("BM_cfgtree_get"), "us")


def check_rows(rows, r):
    floor = r.us("BM_floor_pingpong")
    get, setv = r.us("BM_cfgtree_get"), r.us("BM_cfgtree_set")
    for n in NS:
        name = f"BM_wto_chkTime/{n}"
        t = r.us(name)
        trips = r.counter(name, "expected_round_trips")
        sets = r.counter(name, "expected_sets")
        bound = (trips - sets) * get + sets * setv
        peer = r.us(f"BM_sqlite_chkTime/{n}")
        rows.target(f"wto_chkTime N={n}", t, "us", f"<=1.10 x its cfgtree round trips: {ratio(t, bound):.3f}",
                    lambda: t <= 1.10 * bound, (t, bound), ratio(t, trips * floor), ratio(t, peer))
        trips_row(rows, r, f"  round trips counted, N={n}", name)
        rows.comparison(f"  SQLite check N={n} (in-process peer)", peer, "us", f"wto_chkTime {ratio(t, peer):.2f} x it",
                        ratio(peer, trips * floor))
        cpc_name = f"BM_connect_per_call_chkTime/{n}"
        cpc = r.us(cpc_name)
        rows.target(f"  connect-per-call check N={n}", cpc, "us", f">=1.7 x wto_chkTime: {ratio(cpc, t):.2f}",
                    lambda: cpc >= 1.7 * t, (cpc, t), ratio(cpc, r.counter(cpc_name, "expected_round_trips") * floor))
        trips_row(rows, r, f"    its round trips counted, N={n}", cpc_name)
    sqlite1 = r.us("BM_sqlite_chkTime/1")
    rows.comparison("wto_chkTime N=1 vs SQLite check (in-process)", ratio(r.us("BM_wto_chkTime/1"), sqlite1), "x",
                    "a round trip to another process against none")


def operation_rows(rows, r):
    floor = r.us("BM_floor_pingpong")
    for op in LOGIN_OPS[1:]:
        for n in NS:
            name = f"BM_{op}/{n}"
            t = r.us(name)
            rows.figure(f"{op} N={n}", t, "us", ratio(t, r.counter(name, "expected_round_trips") * floor))
            trips_row(rows, r, f"  round trips counted, N={n}", name)
    for op in LOGIN_OPS:
        scale = ratio(r.us(f"BM_{op}/1000"), r.us(f"BM_{op}/100"))
        rows.target(f"{op}: time N=1000 / N=100", scale, "x", "<= 11", lambda: scale <= 11, (scale,))
    init = r.us("BM_init_xml_daemon")
    rows.figure("init_xml_daemon, daemon serving", init, "us")
    trips_row(rows, r, "  round trips counted", "BM_init_xml_daemon")


def copy_rows(rows, r):
    """The calls a process answers from its copy of the table (warm) beside
    those that find it out of date (cold, as a first call), in this run."""
    floor = r.us("BM_floor_pingpong")
    ops = (("wto_chkTime", "check, nearly every one a re-check within the second"),
           ("wto_setTime", "known user's login"), ("wto_getTime", "query"))
    for op, what in ops:
        for n in NS:
            for kind, name in (("warm", f"BM_{op}/{n}"), ("cold", f"BM_{op}_cold/{n}")):
                t = r.us(name)
                rows.figure(f"{op} {kind} N={n}", t, "us", ratio(t, r.counter(name, "expected_round_trips") * floor))
                trips_row(rows, r, f"  round trips counted, {kind}, N={n}", name)
            if op == "wto_chkTime":
                name = f"BM_wto_chkTime_warm_write/{n}"
                t = r.us(name)
                rows.figure(f"wto_chkTime warm, writing its stamp, N={n}", t, "us",
                            ratio(t, r.counter(name, "expected_round_trips") * floor))
                trips_row(rows, r, f"  round trips counted, warm writing, N={n}", name)
        scale = ratio(r.us(f"BM_{op}/1000"), r.us(f"BM_{op}/1"))
        rows.target(f"{op} warm ({what}): time N=1000 / N=1", scale, "x", "<= 2", lambda: scale <= 2, (scale,))
        cold = ratio(r.us(f"BM_{op}_cold/1000"), r.us(f"BM_{op}/1000"))
        rows.comparison(f"  {op} N=1000: cold / warm", cold, "x", "a first call reads the names")
    scale = ratio(r.us("BM_wto_chkTime_warm_write/1000"), r.us("BM_wto_chkTime_warm_write/1"))
    rows.comparison("wto_chkTime warm, writing its stamp: time N=1000 / N=1", scale, "x", "3 calls a figure")


def whole_table_rows(rows, r):
    """Against the whole-table way (every record loaded, all stored), built
    from the same sources and run in this run."""
    for op in LOGIN_OPS:
        for n in NS:
            whole = f"BM_whole_{op[4:]}/{n}"
            t, ref = r.us(f"BM_{op}/{n}"), r.us(whole)
            faster = ratio(ref, t)
            if op == "wto_chkTime" and n in (1, 1000):
                need = 1.5 if n == 1 else 6
                rows.target(f"{op} N={n}: whole-table way / this", faster, "x", f">= {need} x faster",
                            lambda: faster >= need, (faster,))
            else:
                rows.figure(f"{op} N={n}: whole-table way / this", faster, "x")
            rows.figure(f"  whole-table way N={n}", ref, "us")
            trips_row(rows, r, f"  its round trips counted, N={n}", whole)
    for n in (1, 1000):
        name = f"BM_alternate_whole_chkTime/{n}"
        faster = ratio(r.counter(name, "without_us"), r.counter(name, "with_us"))
        need = 1.5 if n == 1 else 6
        rows.target(f"wto_chkTime N={n}, called in turn: whole-table way / this", faster, "x",
                    f">= {need} x faster", lambda: faster >= need, (faster,))


def intent_rows(rows, r):
    """What the intent record in the lock file costs: the two builds are
    called in turn within one benchmark (the load of the machine falls on
    both alike)."""
    for op in ("chkTime", "setTime"):
        for n in (1, 100):
            with_record = r.counter(f"BM_intent_{op}/{n}", "with_us")
            without = r.counter(f"BM_intent_{op}/{n}", "without_us")
            cost = 100 * (ratio(with_record, without) - 1)
            rows.figure(f"wto_{op} N={n} with the intent record", with_record, "us")
            figure = f"  without it (wto_{op} N={n}, same sources, no record)"
            if n == 1:
                rows.target(figure, without, "us", f"cost {cost:+.1f} % (target <= 5 %)", lambda: cost <= 5, (cost,))
            else:
                rows.figure(figure + f": cost {cost:+.1f} %", without, "us")


def busy_poll_rows(rows, r):
    """The busy-poll: tried in the client and the daemon, and dropped; what
    it could win at most is the ping-pong with both sides polling."""
    floor = r.us("BM_floor_pingpong")
    spin = r.us("BM_floor_pingpong_busy_poll")
    cpu_block = r.cpu_per_round_trip("BM_floor_pingpong")
    cpu_spin = r.cpu_per_round_trip("BM_floor_pingpong_busy_poll")
    rows.target("busy-poll: ping-pong, both sides polling", spin, "us",
                f">=3x faster than blocking: {ratio(floor, spin):.2f}x", lambda: floor >= 3 * spin, (floor, spin),
                ratio(spin, floor))
    rows.target("  its CPU per round trip, both processes", cpu_spin, "us",
                f"<=1.5 x blocking ({cpu_block:.1f} us): {ratio(cpu_spin, cpu_block):.2f}x",
                lambda: cpu_spin <= 1.5 * cpu_block, (cpu_spin, cpu_block))
    trips = r.counter("BM_wto_chkTime/1", "expected_round_trips")
    rows.bound(f"  {trips:g} x polled ping-pong vs SQLite check N=1", ratio(trips * spin, r.us("BM_sqlite_chkTime/1")),
               "x", "the best a polling wto_chkTime N=1 could do")


def sha1_rows(rows, r):
    sha, transform = r.us("BM_sha1_crypt"), r.us("BM_openssl_sha1_transform")
    sha64, compress = r.us("BM_openssl_sha1_64_bytes"), r.us("BM_sha1_compress_wto")
    rows.comparison("sha1_crypt", sha * 1e3, "ns", f"{ratio(sha, transform):.2f} x OpenSSL SHA1_Transform",
                    peer=ratio(sha, transform))
    rows.figure("  sha1_crypt vs OpenSSL SHA1() of 64 bytes", ratio(sha, sha64), "x")
    rows.figure("  wto one-block compression", compress * 1e3, "ns", None, ratio(compress, transform))
    rows.figure("  OpenSSL SHA1_Transform (in-process peer)", transform * 1e3, "ns")
    rows.figure("  OpenSSL SHA1() of 64 bytes", sha64 * 1e3, "ns")


def passwd_rows(rows, r):
    rows.figure("check_passwd $2$ user, 1,000-line shadow", r.us("BM_check_passwd_sha1"), "us")
    rows.figure("check_passwd yescrypt user, 1,000-line shadow", r.us("BM_check_passwd_yescrypt") / 1e3, "ms")
    known = r.us("BM_check_passwd_known_wrong")
    rows.figure("check_passwd known user, wrong password", known / 1e3, "ms")
    for figure, name in (("unknown user", "BM_check_passwd_unknown"), ("'!' user", "BM_check_passwd_locked")):
        same = ratio(r.us(name), known)
        rows.target(f"  check_passwd {figure}", r.us(name) / 1e3, "ms", f"0.8..1.25 x known, wrong: {same:.3f}",
                    lambda: 0.8 <= same <= 1.25, (same,))


def memory_rows(rows, r):
    per = r.counter("BM_daemon_memory", "bytes_per_record")
    records = r.counter("BM_daemon_memory", "records")
    rows.target(f"daemon memory per record ({records:g} records)", per, "B", "< 1024", lambda: per < 1024, (per,))


# One function a group of figures, in the order the table shows them.
def webadmin_rows(rows, r):
    """The web admin's logged-in GET / throughput with its thread pool, with 8
    and 50 records in the table, measured in this run."""
    for records in (8, 50):
        for n in (1, 8, 64):
            pool = r.counter(f"BM_webadmin_get_pool/{records}/threads:{n}", "requests_per_s")
            rows.figure(f"web admin GET /, {records} records, {n} client(s): thread pool", pool, "req/s")
    for n in (1, 8, 64):
        pool8 = r.counter(f"BM_webadmin_get_pool/8/threads:{n}", "requests_per_s")
        pool50 = r.counter(f"BM_webadmin_get_pool/50/threads:{n}", "requests_per_s")
        rows.comparison(f"web admin GET /, {n} client(s): 50 records / 8 records", ratio(pool50, pool8), "x",
                        "the table's size")


GROUPS = (round_trip_rows, check_rows, operation_rows, copy_rows, whole_table_rows, intent_rows, busy_poll_rows, sha1_rows,
          passwd_rows, memory_rows, webadmin_rows)


def fmt(v, digits=2):
    if v is None:
        return ""
    if isinstance(v, str):
        return v
    if v != v:
        return "n/a"
    return f"{v:.{digits}f}" if abs(v) < 1e5 else f"{v:.0f}"


HEADERS = ["figure", "value", "unit", "vs floor", "vs peer", "target", "met"]


def print_table(rows, r):
    table = [[x[0], fmt(x[1], 3 if x[2] == "x" else 2), x[2], fmt(x[3]), fmt(x[4]), x[5], x[6]] for x in rows.rows]
    widths = [max(len(str(c[i])) for c in table + [HEADERS]) for i in range(len(HEADERS))]
    line = "  ".join(h.ljust(w) for h, w in zip(HEADERS, widths))
    print(line)
    print("-" * len(line))
    for c in table:
        print("  ".join((str(v).rjust(w) if i in (1, 3, 4) else str(v).ljust(w)) for i, (v, w) in enumerate(zip(c, widths))))
    print("vs floor: time / (round trips x raw ping-pong); vs peer: Redis for round trips, SQLite for checks, "
          "OpenSSL for SHA-1")
    if r.errors:
        print(f"errored (not measured, left out): {len(r.errors)}: " +
              "; ".join(f"{name} ({message})" for name, message in r.errors.items()))
    met, missed, unmeasured = rows.verdicts("yes"), rows.verdicts("MISSED"), rows.verdicts("not measured")
    print(f"targets: {len(met)} met, {len(missed)} missed, {len(unmeasured)} not measured" +
          (": " + "; ".join(missed) if missed else ""))
    return table


def write_files(out, rows, table, r):
    with open(f"{out}/missed.txt", "w") as f:
        f.writelines(m + "\n" for m in rows.verdicts("MISSED"))
    with open(f"{out}/table.csv", "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(HEADERS)
        w.writerows(table)
    with open(f"{out}/results.csv", "w", newline="") as f:
        w = csv.writer(f)
        keys = sorted({k for e in r.runs.values() for k in e})
        w.writerow(["benchmark"] + keys)
        for name, e in r.runs.items():
            w.writerow([name] + [e.get(k, "") for k in keys])
    floor, spin = r.us("BM_floor_pingpong"), r.us("BM_floor_pingpong_busy_poll")
    with open(f"{out}/chkTime.dat", "w") as f:
        f.write("# N wto_chkTime floor(trips x pingpong) sqlite connect_per_call trips x polled_pingpong whole_table (us)\n")
        for n in NS:
            trips = r.counter(f"BM_wto_chkTime/{n}", "expected_round_trips")
            f.write(f"{n} {r.us(f'BM_wto_chkTime/{n}'):.3f} {trips * floor:.3f} {r.us(f'BM_sqlite_chkTime/{n}'):.3f} "
                    f"{r.us(f'BM_connect_per_call_chkTime/{n}'):.3f} {trips * spin:.3f} "
                    f"{r.us(f'BM_whole_chkTime/{n}'):.3f}\n")


def main():
    out = sys.argv[1]
    r = Results(sys.argv[2])
    rows = Rows()
    for group in GROUPS:
        group(rows, r)
    table = print_table(rows, r)
    write_files(out, rows, table, r)


if __name__ == "__main__":
    main()
