#!/usr/bin/env bash
# The web admin for a person to try: the platform tree with an idle timeout
# of 5 minutes, a shadow file with one demo user, and wto-webadmin on
# 127.0.0.1 and ::1. Run it through `./run webadmin [--port N]`: it runs in
# the sandbox, so the machine's own /run and /etc/shadow are never touched.
set -euo pipefail

if [ -z "${WTO_IN_SANDBOX:-}" ]; then
  echo "webadmin: run me through ./run webadmin (I need the sandbox)" >&2
  exit 2
fi

cfgtree -n system -s /var/run/cfgtree_sock &
for _ in $(seq 1000); do [ -S /var/run/cfgtree_sock ] && break; sleep 0.01; done
cfgtreectl set /system_mgr/idle/time 5

# /run is the sandbox's own tmpfs: the fixture and its bind end with it.
mkdir -p /run/webadmin
password=$(head -c 32 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 12)
printf '%s\n' "$password" | webadmin-shadow-line demo > /run/webadmin/shadow
chmod 600 /run/webadmin/shadow
mount --bind /run/webadmin/shadow /etc/shadow

# The server prints this once it listens (and removes the file), so --help,
# a wrong option or a port in use show nothing but their own message.
(umask 077 && cat > /run/webadmin/banner <<TEXT
The device's web admin, in a sandbox (idle timeout: 5 minutes).
  user:     demo
  password: $password
Open the address below in a browser; Ctrl-C stops it.
TEXT
)
exec wto-webadmin --banner /run/webadmin/banner "$@"
