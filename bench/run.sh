#!/usr/bin/env bash
# bench/run.sh BUILD_DIR [--strict] [benchmark options]: every benchmark in
# the sandbox (wto_bench enters it itself), then one table of figures, the
# raw results and a plot in BUILD_DIR/bench-results/. Prints a progress line
# every 10 s and, last, "targets: N met, M missed, K not measured: ...";
# exits 1 when a benchmark reported an error (after the table, which names
# it) and, with --strict, when a target was missed. Called by ./run bench.
set -euo pipefail
build=${1:?usage: bench/run.sh BUILD_DIR [--strict] [benchmark options]}
shift
strict=0
if [ "${1:-}" = --strict ]; then strict=1; shift; fi
here=$(cd "$(dirname "$0")" && pwd)
out=$build/bench-results
mkdir -p "$out"
rm -f "$out"/*.json "$out/missed.txt"

# One progress line every 10 s: benchmarks finished (each prints its median
# once its three runs are done), time so far and an estimate of the rest.
total=$("$build/bin/wto_bench" --benchmark_list_tests "$@" 2>/dev/null | grep -c . || true)
progress() {
  local start=$SECONDS done left
  while sleep 10 >/dev/null 2>&1; do
    done=$(grep -c '_median' "$out/console.txt" 2>/dev/null || true)
    left=?
    [ "${done:-0}" -gt 0 ] && left=$(( (SECONDS - start) * (total - done) / done ))
    echo "bench: ${done:-0} of $total benchmarks done, $((SECONDS - start)) s so far, about $left s left"
  done
}
progress &
progress_pid=$!
trap 'kill "$progress_pid" 2>/dev/null || true' EXIT

# Medians of three runs of each benchmark: other work on the machine moves
# single figures by more than the targets allow.
# Exit 3: some benchmark reported an error; the others' figures still count.
rc=0
"$build/bin/wto_bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
  --benchmark_min_time=0.3 --benchmark_out="$out/results.json" --benchmark_out_format=json \
  "$@" >"$out/console.txt" 2>"$out/stderr.txt" || rc=$?
[ "$rc" -eq 0 ] || [ "$rc" -eq 3 ] || { cat "$out/stderr.txt" >&2; exit 1; }
kill "$progress_pid" 2>/dev/null || true
grep -v 'Library was built as DEBUG' "$out/stderr.txt" >&2 || true
if grep -q 'Library was built as DEBUG' "$out/console.txt" "$out/stderr.txt"; then
  echo "bench: Google Benchmark's \"Library was built as DEBUG\" warning is about Debian's libbenchmark"
  echo "       package (the harness), not this code: the benchmarks and libwto are built as Release, so the"
  echo "       figures count."
fi

python3 "$here/report.py" "$out" "$out"/results.json
gnuplot -e "out='$out'" "$here/plot.gp" || echo "bench: no plot: the checks were not measured" >&2
echo "results: $out/table.csv $out/results.csv $out/results.json; plot: $out/chkTime.png"
if [ "$rc" -eq 3 ]; then
  echo "bench: a benchmark reported an error (named above): its figures are not measured" >&2
  exit 1
fi
if [ "$strict" = 1 ] && [ -s "$out/missed.txt" ]; then
  echo "bench: --strict: $(wc -l <"$out/missed.txt") target(s) missed" >&2
  exit 1
fi
