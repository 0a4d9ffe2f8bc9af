#!/usr/bin/env bash
# Runs every benchmark of a release build, then the whole-process benchmarks.
set -euo pipefail
. "$(dirname "$0")/test-env/loopback-only.sh"
build=${1:?build dir}
here=$(cd "$(dirname "$0")" && pwd)
status=0
for b in "$build"/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  case "$(basename "$b")" in
    # The shell's figures need a display of their own.
    bench_shell_*) "$here/test-env/with-display.sh" "$b" || status=1 ;;
    # Start-up reads the sign-in from a Secret Service, as on a desktop.
    bench_app_* | bench_process_*) "$here/test-env/with-keyring.sh" "$b" --benchmark_counters_tabular=true || status=1 ;;
    *) "$b" --benchmark_counters_tabular=true || status=1 ;;
  esac
done
echo "== process (console and stand-in X-Plane): simulator link only"
bash "$here/../bench/run_process_bench.sh" "$build" || status=1
echo "== process (console and stand-in X-Plane): tracking a flight"
bash "$here/../bench/run_process_bench.sh" "$build" --track || status=1
echo "== process start-up to the bootstrap answer"
bash "$here/../bench/run_startup_breakdown.sh" "$build" || status=1
echo "== desktop program memory beside a trivial WebKitGTK page"
bash "$here/../bench/run_pss_compare.sh" "$build" || status=1
echo "== desktop program window, start to first paint, beside a trivial WebKitGTK page"
bash "$here/../bench/run_first_paint_compare.sh" "$build" || status=1
exit $status
