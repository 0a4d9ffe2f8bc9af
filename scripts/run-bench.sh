#!/usr/bin/env bash
# Runs every benchmark of a release build, then the whole-process benchmark.
set -euo pipefail
build=${1:?build dir}
here=$(cd "$(dirname "$0")" && pwd)
status=0
for b in "$build"/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" --benchmark_counters_tabular=true || status=1
done
echo "== process (console and stand-in X-Plane)"
bash "$here/../bench/run_process_bench.sh" "$build" || status=1
exit $status
