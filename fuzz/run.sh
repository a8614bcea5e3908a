#!/usr/bin/env bash
# fuzz/run.sh BUILD_DIR SECS: runs every fuzz target for SECS seconds, all at
# once, each in its own sandbox (private /run and /var/lock). New inputs go to
# BUILD_DIR/fuzz-corpus/TARGET (the committed seeds in fuzz/corpus/TARGET are
# only read); crashes to BUILD_DIR/fuzz-artifacts; logs to BUILD_DIR/fuzz-logs.
# Prints runs and coverage per target; fails when any target found a crash.
set -euo pipefail
build=${1:?usage: fuzz/run.sh BUILD_DIR SECS}
secs=${2:-60}
here=$(cd "$(dirname "$0")" && pwd)
bin=$build/bin
targets=(fuzz_request fuzz_xml fuzz_path fuzz_b64 fuzz_ip fuzz_load)
declare -A max_len=([fuzz_request]=16384 [fuzz_xml]=8192 [fuzz_load]=2048)

mkdir -p "$build/fuzz-artifacts" "$build/fuzz-logs"
pids=()
for t in "${targets[@]}"; do
  corpus=$build/fuzz-corpus/$t
  mkdir -p "$corpus"
  args=(-max_total_time="$secs" -print_final_stats=1 -timeout=10 -rss_limit_mb=2048
        -artifact_prefix="$build/fuzz-artifacts/$t-")
  [ -n "${max_len[$t]:-}" ] && args+=(-max_len="${max_len[$t]}")
  [ -f "$here/$t.dict" ] && args+=(-dict="$here/$t.dict")
  "$bin/wto-sandbox" "$bin/$t" "${args[@]}" "$corpus" "$here/corpus/$t" >"$build/fuzz-logs/$t.log" 2>&1 &
  pids+=($!)
done

failed=0
bad=0
printf '%-14s %10s %8s %8s %8s %s\n' target runs exec/s cov ft result
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  log=$build/fuzz-logs/$t.log
  result=ok
  wait "${pids[$i]}" || { result="FAILED (see $log)"; failed=1; bad=$((bad + 1)); }
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1 || true)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1 || true)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2 || true)
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | cut -d' ' -f2 || true)
  printf '%-14s %10s %8s %8s %8s %s\n' "$t" "${runs:--}" "${rate:--}" "${cov:--}" "${ft:--}" "$result"
done
echo "fuzz: $(( ${#targets[@]} - bad )) passed, $bad failed"
if [ "$failed" -ne 0 ]; then
  ls "$build"/fuzz-artifacts/ 2>/dev/null | sed 's/^/artifact: /'
  exit 1
fi
