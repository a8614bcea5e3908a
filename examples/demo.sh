#!/usr/bin/env bash
# A user's login lifecycle, end to end, with the real daemons and tools.
# Run it through `./run demo`: it runs inside the sandbox, with a private
# /run, so the machine's own /run is never touched.
set -euo pipefail

if [ -z "${WTO_IN_SANDBOX:-}" ]; then
  echo "demo: run me through ./run demo (I need the sandbox's private /run)" >&2
  exit 2
fi

PRIVATE=/var/run/cfgtree_sock_wto
bold=$(printf '\033[1m'); plain=$(printf '\033[0m')
[ -t 1 ] || { bold=; plain=; }

step() { printf '\n%s== %s%s\n' "$bold" "$*" "$plain"; }
say()  { printf '   %s\n' "$*"; }
run()  { printf '   $ %s\n' "$*"; "$@" 2>&1 | sed 's/^/     /'; return "${PIPESTATUS[0]}"; }
expect_code() { # expect_code CODE wtoctl check NAME IP
  local want=$1; shift
  local rc=0 out
  out=$("$@") || rc=$?
  printf '   $ %s\n     %s\n' "$*" "$out"
  [ "${out%% *}" = "$want" ] || { echo "demo: expected result $want, got: $out" >&2; exit 1; }
}

step "1. The platform's configuration tree, with an idle timeout of 5 minutes"
say "The device platform runs its own tree daemon; the library reads the idle"
say "timeout (in minutes) from /system_mgr/idle/time there."
cfgtree -d -n system -s /var/run/cfgtree_sock  # returns once the socket serves
run cfgtreectl set /system_mgr/idle/time 5
run cfgtreectl get /system_mgr/idle/time

step "2. alice logs in from 192.0.2.10"
say "The first call starts the library's private tree daemon on demand"
say "($PRIVATE) and stores the record there, so every process sees it."
run wtoctl login alice 192.0.2.10
run cfgtreectl -s "$PRIVATE" get /wto/item:1/name

step "3. Her next request, from the same address: active"
expect_code 1 wtoctl check alice 192.0.2.10
say "The check refreshed her last-activity time."

step "4. A request in her name from another address: refused, nothing changes"
expect_code 5 wtoctl check alice 198.51.100.7

step "5. bob logs in over IPv6; the table as the library stores it"
run wtoctl login bob 2001:db8::5
run wtoctl show
run cfgtreectl -s "$PRIVATE" dump /run/wto-table.xml
sed 's/^/     /' /run/wto-table.xml

step "6. alice goes quiet for more than 5 minutes"
say "Instead of waiting, we move her stored last-activity stamp back by"
say "301 seconds: one second over the limit of 5 x 60 s."
stamp=$(cfgtreectl -s "$PRIVATE" get /wto/item:1/wto_time)
run cfgtreectl -s "$PRIVATE" set /wto/item:1/wto_time $((stamp - 301))
run wtoctl idle alice 192.0.2.10
expect_code 6 wtoctl check alice 192.0.2.10
say "The check removed her record; she must log in again:"
expect_code 2 wtoctl check alice 192.0.2.10

step "7. A periodic purge drops everyone who timed out"
stamp=$(cfgtreectl -s "$PRIVATE" get /wto/item:1/wto_time)
run cfgtreectl -s "$PRIVATE" set /wto/item:1/wto_time $((stamp - 400))
run wtoctl login carol 192.0.2.33
run wtoctl purge
run wtoctl show
say "bob timed out and was purged; carol, just logged in, stays."

step "8. carol logs out"
run wtoctl logout carol
say "The table is empty, so the listing prints nothing at all (on a terminal it says so):"
run wtoctl show
if cfgtreectl -s "$PRIVATE" get /wto >/dev/null 2>&1; then
  echo "demo: an empty table should leave no /wto node" >&2; exit 1
fi
say "and the private tree holds no /wto node any more."

printf '\n%sDone.%s Every daemon of this demonstration ends with its sandbox.\n' "$bold" "$plain"
