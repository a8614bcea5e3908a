#!/usr/bin/env bash
# The build against a device's own client, tried with one that offers the
# six calls only, without symbol versions:
#   six_call_client_test.sh SOURCE BUILD WORK CLIENT HEADER_DIR "CMAKE OPTIONS" "SUITES"
# configures SOURCE in WORK/build with WTO_EXTERNAL_PLATFORM against CLIENT
# and HEADER_DIR/cfgtreec.h, installs it into WORK/stage, checks that no part
# of the stand-in was built or installed and that libwto asks for the six
# calls unversioned, then runs each of SUITES (ctest names of BUILD) with the
# staged library, wtoctl and CLIENT in place of the build's, with
# LD_BIND_NOW=1: a name missing from CLIENT ends the program at once.
set -euo pipefail
source=$1 build=$2 work=$3 client=$4 headers=$5 options=$6 suites=$7

fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"
stage=$work/stage
# No optimisation: the build is tried, not measured, and must stay quick.
# shellcheck disable=SC2086  # the options are words
cmake -S "$source" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX="$stage" \
  -DCMAKE_INSTALL_LIBDIR=lib -DWTO_EXTERNAL_PLATFORM=ON -DWTO_PLATFORM_CLIENT_LIBRARY="$client" \
  -DWTO_PLATFORM_CLIENT_INCLUDE_DIR="$headers" $options >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log" >&2; fail "configuring against the six-call client"; }
cmake --build "$work/build" >"$work/build.log" 2>&1 || { tail -50 "$work/build.log" >&2; fail "building"; }
cmake --install "$work/build" >"$work/install.log" 2>&1 || { cat "$work/install.log" >&2; fail "installing"; }

# Nothing of the stand-in, built or installed.
for target in cfgtree cfgtreectl libcfgtreec.so libcfgtreec.a wto-stress wto-sandbox; do
  [ -z "$(find "$work/build" -name "$target*" -type f -print -quit)" ] || fail "the stand-in's $target was built"
done
installed=$(cd "$stage" && find . \( -type f -o -type l \) | sort)
for part in cfgtree cfgtreectl libcfgtreec cfgtreec.h cfgtreec.3 cfgtree.8 cfgtreectl.8 libcfgtreec.pc; do
  ! grep -q "/$part" <<<"$installed" || fail "the stand-in's $part was installed: $(grep "/$part" <<<"$installed")"
done
parts=(lib/libwto.so.1 bin/wtoctl include/wto.h)
[[ $options != *-DWTO_BUILD_PAM=ON* ]] || parts+=(lib/security/pam_wto.so)
[[ $options != *-DWTO_BUILD_WEBADMIN=ON* ]] || parts+=(bin/wto-webadmin)
for part in "${parts[@]}"; do
  [ -e "$stage/$part" ] || fail "$part is not installed"
done

# The six calls, unversioned, and nothing else of the client.
client_names=$(nm -D --defined-only "$client" | awk '$2 != "A" { print $3 }' | sort)
[ "$(wc -l <<<"$client_names")" -eq 6 ] || fail "the client offers more than the six calls: $client_names"
! grep -q @ <<<"$client_names" || fail "the client has symbol versions: $client_names"
needed=$(nm -D --undefined-only "$stage/lib/libwto.so.1" | awk '{ print $2 }' | grep -Fx -f <(sed 's/@.*//' <<<"$client_names") || true)
[ "$(wc -l <<<"$needed")" -eq 6 ] || fail "libwto does not ask for the six calls: $needed"
asked=$(nm -D --undefined-only "$stage/lib/libwto.so.1" | awk '{ print $2 }' | grep -E '^(cfgtreec_|xml_get_int)')
! grep -q @ <<<"$asked" || fail "libwto asks for a version of the client: $asked"

# The suites, as ctest would run them, on the staged library and the client.
export LD_LIBRARY_PATH="$stage/lib:$(dirname "$client")" LD_BIND_NOW=1
export WTO_TEST_WTOCTL="$stage/bin/wtoctl" WTO_TEST_WTO_LIB="$stage/lib/libwto.so.1" \
       WTO_TEST_CLIENT_LIB="$(dirname "$client")/libcfgtreec.so.1"
ctest --test-dir "$build" --show-only=json-v1 >"$work/tests.json"
python3 - "$work/tests.json" "$suites" >"$work/commands" <<'EOF'
import json, shlex, sys
tests = {t["name"]: t for t in json.load(open(sys.argv[1]))["tests"]}
for name in sys.argv[2].split(";"):
    test = tests.get(name)
    if test is None:
        sys.exit("no ctest entry " + name)
    cwd = next((p["value"] for p in test.get("properties", []) if p["name"] == "WORKING_DIRECTORY"), ".")
    print(name, shlex.quote(cwd), " ".join(shlex.quote(word) for word in test["command"]))
EOF
failed=()
while read -r name cwd command; do
  echo "== $name"
  # Each suite's output goes to its log, shown when it fails.
  if ! (eval "cd $cwd" && eval "$command") </dev/null >"$work/$name.log" 2>&1; then
    tail -40 "$work/$name.log"
    failed+=("$name")
  fi
done <"$work/commands"
[ ${#failed[@]} -eq 0 ] || fail "against the six-call client: ${failed[*]}"
echo "six-call client: built, installed and passed: $(cut -d' ' -f1 "$work/commands" | tr '\n' ' ')"
