#!/usr/bin/env bash
# bench/run.sh BUILD_DIR [benchmark options]: every benchmark in the sandbox
# (wto_bench enters it itself), then one table of figures, the raw results
# and a plot in BUILD_DIR/bench-results/. Called by ./run bench.
set -euo pipefail
build=${1:?usage: bench/run.sh BUILD_DIR [benchmark options]}
shift
here=$(cd "$(dirname "$0")" && pwd)
out=$build/bench-results
mkdir -p "$out"
rm -f "$out"/*.json

# Medians of three runs of each benchmark: other work on the machine moves
# single figures by more than the targets allow.
"$build/bin/wto_bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
  --benchmark_min_time=0.3 --benchmark_out="$out/results.json" --benchmark_out_format=json \
  "$@" >"$out/console.txt"

python3 "$here/report.py" "$out" "$out"/results.json
gnuplot -e "out='$out'" "$here/plot.gp"
echo "results: $out/table.csv $out/results.csv $out/results.json; plot: $out/chkTime.png"
