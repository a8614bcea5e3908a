#!/bin/sh
# pam_wto.so exports the PAM entry points and nothing else: no C++ or
# libstdc++ symbol that another module or the application could bind to.
set -eu
module=$1
got=$(nm -D --defined-only "$module" | awk '{print $3}' | sort | tr '\n' ' ')
want="pam_sm_acct_mgmt pam_sm_close_session pam_sm_open_session "
if [ "$got" != "$want" ]; then
  echo "pam_wto.so exports: $got" >&2
  echo "wanted only:        $want" >&2
  exit 1
fi
echo "exports only: $got"
