#!/bin/sh
# cross_binfmt_test.sh SANDBOX PROGRAM RULE: in a cross build, the machine's
# build of the sandbox runs the target's PROGRAM through the binfmt_misc
# rule RULE of an instance of its own, which holds that rule alone, and the
# machine's binfmt_misc is left as it was.
set -eu
sandbox=$1 program=$2 rule=$3
machine=/proc/sys/fs/binfmt_misc
fail() { echo "cross_binfmt_test: $*" >&2; exit 1; }

before=$(ls "$machine" 2>/dev/null || true)
inside=$("$sandbox" sh -c "ls /proc/sys/fs/binfmt_misc | tr '\n' ' '; echo; cat /proc/sys/fs/binfmt_misc/$rule; $program --version")
after=$(ls "$machine" 2>/dev/null || true)

[ "$(echo "$inside" | sed -n 1p)" = "register status $rule " ] ||
  fail "the sandbox's binfmt_misc holds more than its rule: $(echo "$inside" | sed -n 1p)"
echo "$inside" | grep -qx enabled || fail "the rule is not enabled: $inside"
echo "$inside" | grep -q '^interpreter .*qemu' || fail "the rule does not run qemu-user: $inside"
echo "$inside" | grep -q '^flags: .*F' || fail "the interpreter is not opened at registration: $inside"
echo "$inside" | grep -qi 'cfgtree' || fail "the target's $program did not run: $inside"
[ "$before" = "$after" ] || fail "the machine's binfmt_misc changed: '$before' -> '$after'"
[ ! -e "$machine/$rule" ] || fail "the machine's binfmt_misc has $rule"
echo "cross_binfmt_test: $rule private, $program ran"
