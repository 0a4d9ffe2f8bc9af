#!/usr/bin/env bash
# The desktop program's window beside the least a WebKitGTK window can be: the time from
# process start to the window first showing its page (loaded, two animation frames drawn,
# then a frame of the window; bench/shell/first_paint.h), for the program's shell and page
# (bench_shell_figures --first-paint: the program's own set-up, shell and page) and for
# trivial-webkit-page --first-paint (one line of text, the same hardware-acceleration
# policy), one after the other under one virtual display, RUNS times each after one run of
# each to warm the caches. Reports the median of each and their ratio.
#
#   bench/run_first_paint_compare.sh BUILD_DIR [RUNS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${TARNEL_PAINT_DISPLAY:-}" ]; then
  # A display, a session bus and a home of its own.
  TARNEL_PAINT_DISPLAY=1 exec "$here/../scripts/test-env/with-display.sh" bash "$0" "$@"
fi
. "$here/../scripts/test-env/loopback-only.sh"

build=${1:?build dir}
runs=${2:-10}
program=$build/bench/bench_shell_figures
trivial=$build/bench/trivial-webkit-page
for f in "$program" "$trivial"; do
  [ -x "$f" ] || { echo "missing $f (build the release tree with TARNEL_BENCH=ON)" >&2; exit 1; }
done

# The milliseconds one run prints.
paint_ms() {
  local out
  out=$(timeout 90 "$1" --first-paint 2>/dev/null) || { echo "$1 did not paint" >&2; exit 1; }
  sed -n 's/^start to first paint: \([0-9]*\) ms$/\1/p' <<<"$out"
}
median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

paint_ms "$program" >/dev/null
paint_ms "$trivial" >/dev/null
program_runs=()
trivial_runs=()
for _ in $(seq "$runs"); do
  program_runs+=("$(paint_ms "$program")")
  trivial_runs+=("$(paint_ms "$trivial")")
done
program_median=$(printf '%s\n' "${program_runs[@]}" | median)
trivial_median=$(printf '%s\n' "${trivial_runs[@]}" | median)
echo "Start to first paint, median of $runs runs each:"
echo "  program      ${program_runs[*]} ms"
echo "  trivial page ${trivial_runs[*]} ms"
awk -v p="$program_median" -v t="$trivial_median" 'BEGIN {
  printf "  program_ms %.0f  trivial_page_ms %.0f  ratio %.3f\n", p, t, p / t }'
