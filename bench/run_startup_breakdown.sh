#!/usr/bin/env bash
# Where the console's start-up to its `bootstrap` answer goes, as whole processes (perf stat,
# N runs each, under a private Secret Service so the keychain read is a real one):
#   libraries    `console --help`: the dynamic loader mapping and relocating every shared
#                library, their initialisers, and the exit; nothing of the program runs
#   bootstrap    one {"cmd":"bootstrap"} on a data directory with settings, then the end of
#                input: all of the above, plus setup, the keychain read and the shutdown
# and, from the loader's own statistics, how many libraries it loads and its relocation time.
# CPU (task-clock) is the steadier figure on a busy machine; wall time is what a user waits.
#
#   bench/run_startup_breakdown.sh BUILD_DIR [RUNS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${TARNEL_STARTUP_KEYRING:-}" ]; then
  TARNEL_STARTUP_KEYRING=1 exec "$here/../scripts/test-env/with-keyring.sh" bash "$0" "$@"
fi
. "$here/../scripts/test-env/loopback-only.sh"

build=${1:?build dir}
runs=${2:-30}
console=$build/tools/console/console
command -v perf >/dev/null || { echo "perf is not installed" >&2; exit 1; }
[ -x "$console" ] || { echo "missing $console" >&2; exit 1; }

work=$(mktemp -d /tmp/tarnel-startup-XXXXXX)
trap 'rm -rf "$work"' EXIT
echo '{"baseUrlOverride":"http://127.0.0.1:9"}' >"$work/settings.json"
printf '%s\n' '{"cmd":"bootstrap","id":1}' >"$work/bootstrap.in"
# The data directory exists from here on (the first start creates the database).
"$console" --config-dir "$work" --data-dir "$work" --minimized <"$work/bootstrap.in" >/dev/null 2>&1

# "cpu_ms wall_ms" of N runs of a command, from perf stat.
measure() {
  { perf stat -r "$runs" -x, -e task-clock "$@" 2>&1 >/dev/null || true; } |
    awk -F, '$3 == "task-clock" {cpu = $1} END {printf "%.1f", cpu}'
}
wall_ms() {
  local start end
  start=$(date +%s%N)
  for _ in $(seq "$runs"); do "$@" >/dev/null 2>&1 || true; done
  end=$(date +%s%N)
  awk -v s="$start" -v e="$end" -v n="$runs" 'BEGIN {printf "%.1f", (e - s) / n / 1e6}'
}
boot() { "$console" --config-dir "$work" --data-dir "$work" --minimized <"$work/bootstrap.in"; }

libs_cpu=$(measure "$console" --help)
libs_wall=$(wall_ms "$console" --help)
export -f boot
export console work
boot_cpu=$(measure bash -c boot)
boot_wall=$(wall_ms bash -c boot)
stats=$(LD_DEBUG=statistics "$console" --help 2>&1 >/dev/null || true)
libraries=$(LD_DEBUG=files "$console" --help 2>&1 | grep -c "calling init:" || true)
reloc=$(sed -n 's/.*time needed for relocation: \([0-9]*\) cycles.*/\1/p' <<<"$stats" | head -1)
total=$(sed -n 's/.*total startup time in dynamic loader: \([0-9]*\) cycles.*/\1/p' <<<"$stats" | head -1)

echo "console start-up ($runs runs each; load average $(cut -d' ' -f1 /proc/loadavg))"
echo "  libraries only (--help):  cpu_ms $libs_cpu  wall_ms $libs_wall  ($libraries libraries;" \
  "loader ${total:-?} cycles, of which relocation ${reloc:-?})"
echo "  to bootstrap and exit:    cpu_ms $boot_cpu  wall_ms $boot_wall"
