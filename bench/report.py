#!/usr/bin/env python3
"""report.py OUT RESULTS.json: the table of figures.

Reads Google Benchmark's JSON (medians of the repetitions), prints one table
(figure, value, ratio to the floor and to the peer, target), and writes
OUT/table.csv, OUT/results.csv (every benchmark), OUT/missed.txt (the
figures that missed their target, one a line) and OUT/chkTime.dat for the
plot. The last line printed counts the targets met and missed."""
import csv
import json
import sys

SCALE = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}
NS = [1, 10, 100, 1000]


def load(path, prefix=""):
    with open(path) as f:
        doc = json.load(f)
    runs = {}
    for b in doc["benchmarks"]:
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        name = b.get("run_name", b["name"]).replace("/real_time", "").replace("/iterations:1", "")
        unit = SCALE[b.get("time_unit", "ns")]
        entry = {k: v for k, v in b.items() if isinstance(v, (int, float))}
        entry["us"] = b["real_time"] * unit
        entry["cpu_us"] = b["cpu_time"] * unit
        runs[prefix + name] = entry
    return runs


def webadmin_rows(r, row):
    """The web admin's logged-in GET / throughput: its thread pool beside the
    thread per connection it had before, measured in this run."""
    def rate(name):
        return r.get(name, {}).get("requests_per_s", float("nan"))

    for n in (1, 8, 64):
        pool = rate(f"BM_webadmin_get_pool/threads:{n}")
        old = rate(f"BM_webadmin_get_thread_per_connection/threads:{n}")
        row(f"web admin GET /, {n} client(s): thread pool", pool, "req/s")
        row(f"  thread per connection (before), {n} client(s)", old, "req/s", None, None,
            f"pool / before: {pool / old:.2f}x")


def main():
    out = sys.argv[1]
    r = load(sys.argv[2])

    def us(name):
        return r[name]["us"] if name in r else float("nan")

    def counter(name, key):
        return r.get(name, {}).get(key, float("nan"))

    rows = []

    def row(figure, value, unit, floor=None, peer=None, target="", ok=None):
        rows.append([figure, value, unit, floor, peer, target, "" if ok is None else ("yes" if ok else "MISSED")])

    floor = us("BM_floor_pingpong")
    get, setv = us("BM_cfgtree_get"), us("BM_cfgtree_set")
    rget, rset = us("BM_redis_get"), us("BM_redis_set")
    row("raw ping-pong round trip (floor)", floor, "us", 1.0)
    row("cfgtree GET round trip", get, "us", get / floor, get / rget, "<=1.15 floor, < Redis GET",
        get <= 1.15 * floor and get < rget)
    row("cfgtree SET round trip", setv, "us", setv / floor, setv / rset, "<=1.15 floor, < Redis SET",
        setv <= 1.15 * floor and setv < rset)
    row("Redis GET (peer)", rget, "us", rget / floor)
    row("Redis SET (peer)", rset, "us", rset / floor)
    row("CPU per round trip: floor, both processes", counter("BM_floor_pingpong", "cpu_time") * 1e-3
        + counter("BM_floor_pingpong", "daemon_cpu_us"), "us")
    cpu_rt = r["BM_cfgtree_get"]["cpu_us"] + counter("BM_cfgtree_get", "daemon_cpu_us") if "BM_cfgtree_get" in r else float("nan")
    row("CPU per round trip: cfgtree GET, client + daemon", cpu_rt, "us")

    for n in NS:
        trips = n + 6
        # N+5 gets (idle setting, count, names, the record's three leaves) and one set.
        bound = (n + 5) * get + setv
        name = f"BM_wto_chkTime/{n}"
        t = us(name)
        peer = us(f"BM_sqlite_chkTime/{n}")
        counted = counter(name, "round_trips")
        row(f"wto_chkTime N={n}", t, "us", t / (trips * floor), t / peer,
            f"<=1.10 x (N+6) cfgtree round trips: {t / bound:.3f}", t <= 1.10 * bound)
        row(f"  round trips counted, N={n}", counted, "", None, None, f"= {trips}", counted == trips)
        row(f"  SQLite check N={n} (peer)", peer, "us", peer / (trips * floor))
        cpc = us(f"BM_connect_per_call_chkTime/{n}")
        row(f"  connect-per-call check N={n}", cpc, "us", cpc / (trips * floor), None,
            f">=1.7 x wto_chkTime: {cpc / t:.2f}", cpc >= 1.7 * t)
    for op, trips_of in (("wto_setTime", lambda n: n + 4), ("wto_getTime", lambda n: n + 2),
                         ("wto_delTimeoutNode", lambda n: 2 * n + 2)):
        for n in NS:
            name = f"BM_{op}/{n}"
            t = us(name)
            trips = trips_of(n)
            counted = counter(name, "round_trips")
            row(f"{op} N={n}", t, "us", t / (trips * floor), None,
                f"round trips {counted:g} of {trips}", counted == trips)
    for op in ("wto_chkTime", "wto_setTime", "wto_getTime", "wto_delTimeoutNode"):
        ratio = us(f"BM_{op}/1000") / us(f"BM_{op}/100")
        row(f"{op}: time N=1000 / N=100", ratio, "x", None, None, "<= 11", ratio <= 11)
    # Against the whole-table way (every record loaded, all stored), built
    # from the same sources and run in this run.
    whole_trips = {"wto_chkTime": lambda n: 8 * n + 4, "wto_setTime": lambda n: 8 * n + 3,
                   "wto_getTime": lambda n: 4 * n + 1, "wto_delTimeoutNode": lambda n: 8 * n + 4}
    for op in ("wto_chkTime", "wto_getTime", "wto_setTime", "wto_delTimeoutNode"):
        for n in NS:
            t, ref = us(f"BM_{op}/{n}"), us(f"BM_whole_{op[4:]}/{n}")
            counted = counter(f"BM_whole_{op[4:]}/{n}", "round_trips")
            target, ok = "", None
            if op == "wto_chkTime" and n in (1, 1000):
                need = 1.5 if n == 1 else 6
                target, ok = f">= {need} x faster", ref >= need * t
            row(f"{op} N={n}: whole-table way / this", ref / t, "x", None, None, target, ok)
            row(f"  whole-table way N={n}", ref, "us", None, None,
                f"round trips {counted:g} of {whole_trips[op](n)}", counted == whole_trips[op](n))

    for n in (1, 1000):
        name = f"BM_alternate_whole_chkTime/{n}"
        ratio = counter(name, "without_us") / counter(name, "with_us")
        need = 1.5 if n == 1 else 6
        row(f"wto_chkTime N={n}, called in turn: whole-table way / this", ratio, "x", None, None,
            f">= {need} x faster", ratio >= need)

    # What the intent record in the lock file costs, both builds in this run.
    # The two builds are called in turn within one benchmark (the load of
    # the machine falls on both alike).
    for op in ("chkTime", "setTime"):
        for n in (1, 100):
            with_record = counter(f"BM_intent_{op}/{n}", "with_us")
            without = counter(f"BM_intent_{op}/{n}", "without_us")
            cost = 100 * (with_record / without - 1)
            row(f"wto_{op} N={n} with the intent record", with_record, "us")
            row(f"  without it (same sources, no record)", without, "us", None, None,
                f"cost {cost:+.1f} %" + (" (target <= 5 %)" if n == 1 else ""), cost <= 5 if n == 1 else None)
    init = us("BM_init_xml_daemon")
    row("init_xml_daemon, daemon serving", init, "us", None, None,
        f"round trips {counter('BM_init_xml_daemon', 'round_trips'):g}", counter("BM_init_xml_daemon", "round_trips") == 0)
    sqlite1 = us("BM_sqlite_chkTime/1")
    row("stretch: wto_chkTime N=1 vs SQLite check", us("BM_wto_chkTime/1") / sqlite1, "x", None, None, "<= 1",
        us("BM_wto_chkTime/1") <= sqlite1)

    # The busy-poll: tried in the client and the daemon, and dropped; what
    # it could win at most is the ping-pong with both sides polling.
    spin = us("BM_floor_pingpong_busy_poll")
    cpu_block = counter("BM_floor_pingpong", "cpu_time") * 1e-3 + counter("BM_floor_pingpong", "daemon_cpu_us")
    cpu_spin = (counter("BM_floor_pingpong_busy_poll", "cpu_time") * 1e-3
                + counter("BM_floor_pingpong_busy_poll", "daemon_cpu_us"))
    row("busy-poll bound: ping-pong, both sides polling", spin, "us", spin / floor, None,
        f">=3x faster than blocking: {floor / spin:.2f}x", floor >= 3 * spin)
    row("  its CPU per round trip, both processes", cpu_spin, "us", None, None,
        f"<=1.5 x blocking ({cpu_block:.1f} us): {cpu_spin / cpu_block:.2f}x", cpu_spin <= 1.5 * cpu_block)
    row("  stretch at that bound: 12 x polled ping-pong vs SQLite N=1", 12 * spin / sqlite1, "x", None, None,
        "<= 1", 12 * spin <= sqlite1)

    sha, transform, sha64 = us("BM_sha1_crypt"), us("BM_openssl_sha1_transform"), us("BM_openssl_sha1_64_bytes")
    row("sha1_crypt", sha * 1e3, "ns", None, sha / transform, "<=1.5 x OpenSSL SHA1_Transform", sha <= 1.5 * transform)
    row("  sha1_crypt vs OpenSSL SHA1() of 64 bytes", sha / sha64, "x")
    row("  wto one-block compression", us("BM_sha1_compress_wto") * 1e3, "ns", None,
        us("BM_sha1_compress_wto") / transform)
    row("  OpenSSL SHA1_Transform (peer)", transform * 1e3, "ns")
    row("  OpenSSL SHA1() of 64 bytes", sha64 * 1e3, "ns")
    row("check_passwd $2$ user, 1,000-line shadow", us("BM_check_passwd_sha1"), "us")
    row("check_passwd yescrypt user, 1,000-line shadow", us("BM_check_passwd_yescrypt") / 1e3, "ms")
    known = us("BM_check_passwd_known_wrong")
    row("check_passwd known user, wrong password", known / 1e3, "ms")
    for figure, name in (("unknown user", "BM_check_passwd_unknown"), ("'!' user", "BM_check_passwd_locked")):
        ratio = us(name) / known
        row(f"  check_passwd {figure}", us(name) / 1e3, "ms", None, None,
            f"0.8..1.25 x known, wrong: {ratio:.3f}", 0.8 <= ratio <= 1.25)
    per = counter("BM_daemon_memory", "bytes_per_record")
    row(f"daemon memory per record ({counter('BM_daemon_memory', 'records'):g} records)", per, "B", None, None,
        "< 1024", per < 1024)

    webadmin_rows(r, row)

    def fmt(v, digits=2):
        if v is None:
            return ""
        if isinstance(v, str):
            return v
        if v != v:
            return "n/a"
        return f"{v:.{digits}f}" if abs(v) < 1e5 else f"{v:.0f}"

    headers = ["figure", "value", "unit", "vs floor", "vs peer", "target", "met"]
    table = [[x[0], fmt(x[1], 3 if x[2] == "x" else 2), x[2], fmt(x[3]), fmt(x[4]), x[5], x[6]] for x in rows]
    widths = [max(len(str(c[i])) for c in table + [headers]) for i in range(len(headers))]
    line = "  ".join(h.ljust(w) for h, w in zip(headers, widths))
    print(line)
    print("-" * len(line))
    for c in table:
        print("  ".join((str(v).rjust(w) if i in (1, 3, 4) else str(v).ljust(w)) for i, (v, w) in enumerate(zip(c, widths))))
    print("vs floor: time / (round trips x raw ping-pong); vs peer: Redis for round trips, SQLite for checks, "
          "OpenSSL for SHA-1")
    met = [x[0].strip() for x in rows if x[6] == "yes"]
    missed = [x[0].strip() for x in rows if x[6] == "MISSED"]
    print(f"targets: {len(met)} met, {len(missed)} missed" + (": " + "; ".join(missed) if missed else ""))
    with open(f"{out}/missed.txt", "w") as f:
        f.writelines(m + "\n" for m in missed)

    with open(f"{out}/table.csv", "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(headers)
        w.writerows(table)
    with open(f"{out}/results.csv", "w", newline="") as f:
        w = csv.writer(f)
        keys = sorted({k for e in r.values() for k in e})
        w.writerow(["benchmark"] + keys)
        for name, e in r.items():
            w.writerow([name] + [e.get(k, "") for k in keys])
    with open(f"{out}/chkTime.dat", "w") as f:
        f.write("# N wto_chkTime floor(N+6)xpingpong sqlite connect_per_call (N+6)xpolled_pingpong whole_table (us)\n")
        for n in NS:
            f.write(f"{n} {us(f'BM_wto_chkTime/{n}'):.3f} {(n + 6) * floor:.3f} {us(f'BM_sqlite_chkTime/{n}'):.3f} "
                    f"{us(f'BM_connect_per_call_chkTime/{n}'):.3f} {(n + 6) * spin:.3f} "
                    f"{us(f'BM_whole_chkTime/{n}'):.3f}\n")


if __name__ == "__main__":
    main()
