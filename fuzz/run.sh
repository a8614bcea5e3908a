#!/usr/bin/env bash
# fuzz/run.sh BUILD_DIR SECS: runs every fuzz target for SECS seconds, all at
# once, each in its own sandbox (private /run and /var/lock). New inputs go to
# BUILD_DIR/fuzz-corpus/TARGET (the committed seeds in fuzz/corpus/TARGET are
# only read); crashes to BUILD_DIR/fuzz-artifacts; logs to BUILD_DIR/fuzz-logs.
# Prints a progress line every 10 s, then runs and coverage per target; fails
# when any target found a crash.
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

# A progress line every 10 s: time left, and each target's runs and rate so far.
progress() {
  local start=$SECONDS t last line
  while sleep 10 >/dev/null 2>&1; do
    line="fuzz: $((SECONDS - start)) of $secs s, $((secs > SECONDS - start ? secs - SECONDS + start : 0)) s left;"
    for t in "${targets[@]}"; do
      last=$(grep -a '^#[0-9]' "$build/fuzz-logs/$t.log" 2>/dev/null | tail -1 || true)
      line+=" $t ${last%%[[:space:]]*}$(sed -n 's/.*\(exec\/s: [0-9]*\).*/ (\1)/p' <<<"$last")"
    done
    echo "$line"
  done
}
progress &
progress_pid=$!
trap 'kill "$progress_pid" 2>/dev/null || true' EXIT

failed=0
bad=0
results=()
for i in "${!targets[@]}"; do
  results[$i]=ok
  wait "${pids[$i]}" || { results[$i]="FAILED (see $build/fuzz-logs/${targets[$i]}.log)"; failed=1; bad=$((bad + 1)); }
done
kill "$progress_pid" 2>/dev/null || true
printf '%-14s %10s %8s %8s %8s %s\n' target runs exec/s cov ft result
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  log=$build/fuzz-logs/$t.log
  result=${results[$i]}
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
