# Runs inside the sandbox: run_consumer.sh BINDIR CONSUMER [cfgtreec]
# Starts the platform tree with an idle timeout of 5 minutes, runs the
# consumer (which starts the private tree daemon through PATH), and checks
# its output, the daemon it started and the installed commands.
set -eu
bindir=$1 consumer=$2 with_cfgtreec=${3:-}
PATH=$bindir:$PATH
export PATH
fail() { echo "FAIL: $*" >&2; exit 1; }

[ "$(command -v cfgtree)" = "$bindir/cfgtree" ] || fail "cfgtree on PATH is $(command -v cfgtree)"

cfgtree -n system -s /var/run/cfgtree_sock </dev/null >/dev/null 2>&1 &
platform=$!
tries=0
until [ -S /var/run/cfgtree_sock ]; do
  kill -0 "$platform" 2>/dev/null || fail "the platform tree daemon exited"
  tries=$((tries + 1))
  [ $tries -le 1000 ] || fail "the platform tree daemon did not come up"
  sleep 0.01
done
cfgtreectl set /system_mgr/idle/time 5 || fail "cfgtreectl set"
[ "$(cfgtreectl get /system_mgr/idle/time)" = 5 ] || fail "cfgtreectl get"

out=$(mktemp)
rc=0
"$consumer" >"$out" || rc=$?
[ $rc -eq 0 ] || { cat "$out" >&2; fail "$consumer exited with $rc"; }

expected=$(mktemp)
cat >"$expected" <<'END'
isValidIpAddress 192.0.2.10: 1
isValidIpAddress 256.0.2.10: 0
isValidIpAddress 2001:db8::1: 1
Encode_b64 hello: 8
Encode_b64 text: aGVsbG8=
wto_get_uptime >= 0: 1
init_xml_daemon: 0
wto_chkTime alice 192.0.2.10: 1
wto_chkTime alice 198.51.100.7: 5
wto_chkTime bob 192.0.2.10: 2
wto_chkTime alice 192.0.2: 3
wto_getTime bob: -1
wto_xml_get_int /wto/count: 1
name = alice
ip = 192.0.2.10
time = N
login = 1

system timeout is (300) sec
END
if [ -n "$with_cfgtreec" ]; then
  cat >>"$expected" <<'END'
cfgtreec_get_wb idle: 0
idle text: 5
xml_get_int idle: 5
cfgtreec_get_wb name: 0
name text: alice
END
fi
# The elapsed seconds are whatever the clock says; only their form is fixed.
sed 's/^time = [0-9][0-9]*$/time = N/' "$out" | diff -u "$expected" - || fail "unexpected output of $consumer"

# The private daemon the library started is the installed cfgtree.
pid=$(cat /var/run/cfgtree_sock_wto.pid)
[ "$(readlink "/proc/$pid/exe")" = "$bindir/cfgtree" ] ||
  fail "the private tree is served by $(readlink "/proc/$pid/exe"), not $bindir/cfgtree"

# The installed commands see the consumer's login.
[ "$(cfgtreectl -s /var/run/cfgtree_sock_wto get /wto/item:1/name)" = alice ] || fail "cfgtreectl -s get"
wtoctl check alice 192.0.2.10 >"$out" || fail "wtoctl check alice: exit $?"
grep -q '^1 ' "$out" || fail "wtoctl check alice printed: $(cat "$out")"
wtoctl logout alice || fail "wtoctl logout"
if wtoctl check alice 192.0.2.10 >"$out"; then fail "wtoctl check succeeded after logout"; fi
grep -q '^2 ' "$out" || fail "wtoctl check after logout printed: $(cat "$out")"
rm -f "$out" "$expected"
