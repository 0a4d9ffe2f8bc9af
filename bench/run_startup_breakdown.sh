#!/usr/bin/env bash
# Where the console's start-up to its `bootstrap` answer goes, as whole processes (perf stat,
# N runs each, under a private Secret Service so the keychain read is a real one):
#   libraries    `console --help`: the dynamic loader mapping and relocating every shared
#                library, their initialisers, and the exit; nothing of the program runs
#   bootstrap    one {"cmd":"bootstrap"} on a data directory with settings, then the end of
#                input: all of the above, plus setup, the keychain read and the shutdown
# and, from the loader's own statistics, how many libraries it loads and its relocation time.
# CPU (task-clock) is the steadier figure on a busy machine; wall time is what a user waits.
# Then the path to the answer as a timeline (median of the runs, from the process's exec):
# `main`, set-up (the runtime and its threads are made before it), the keychain's library
# loaded and its connection made (libsecret's service call entered and returned), the
# keychain read done, and the answer composed. The points are uprobes read by perf record;
# where uprobes cannot be placed (no root, no uprobe support) the timeline is left out. The
# probes and the recording slow a run a little; the points are for reading against each other.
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

# The timeline. Probes on the console's own functions go by address (the names are C++'s);
# libsecret's by its exported names.
timeline() {
  local group=tarnelstartup lib addr
  # (awk reads all of its input: a reader that stops early fails the pipe under pipefail)
  lib=$(readlink -f "$(ldconfig -p | awk '/libsecret-1\.so\.0 / && !p {print $NF; p = 1}')") ||
    return 1
  [ -n "$lib" ] || return 1
  add() { perf probe -q -x "$1" -a "$group:$2=$3" >/dev/null 2>&1; }
  # The address of a defined function: sym FILE NAME [nm's -D for a library's exports].
  sym() { nm ${3:-} "$1" | awk -v n="$2" '$3 == n && ($2 == "T" || $2 == "t") && !p {print "0x" $1; p = 1}'; }
  perf probe -q -d "$group:*" >/dev/null 2>&1 || true
  trap 'perf probe -q -d "'"$group"':*" >/dev/null 2>&1; rm -rf "$work"' EXIT
  addr=$(sym "$console" main) && add "$console" main "$addr" || return 1
  addr=$(sym "$console" _ZN6tarnel11setup_stateERKNS_5ShellERKNS_16ServiceFactoriesE) &&
    add "$console" setup "$addr" || return 1
  addr=$(sym "$console" \
    _ZN6tarnel9bootstrapERNS_8AppStateENSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE) &&
    add "$console" answer "$addr%return" || return 1
  addr=$(sym "$lib" secret_service_get_sync -D) && add "$lib" connect "$addr" &&
    add "$lib" connected "$addr%return" || return 1
  addr=$(sym "$lib" secret_service_lookup_sync -D) && add "$lib" read "$addr%return" || return 1
  local data="$work/timeline.data" out="$work/timeline.txt"
  : >"$out"
  for _ in $(seq "$runs"); do
    perf record -q -o "$data" -e sched:sched_process_exec -e "$group:*" -- \
      "$console" --config-dir "$work" --data-dir "$work" --minimized \
      <"$work/bootstrap.in" >/dev/null 2>&1 || return 1
    # One line per run: the milliseconds from exec to the first of each point ("-" when the
    # run did not reach it).
    perf script -i "$data" -F time,event 2>/dev/null | awk '
      { t = $1 + 0; e = $2; sub(/:$/, "", e); sub(/^.*:/, "", e); sub(/__return$/, "", e) }
      e == "sched_process_exec" && !start { start = t; next }
      start && !(e in at) { at[e] = (t - start) * 1000 }
      END { n = split("main setup connect connected read answer", point, " ")
            for (i = 1; i <= n; i++) printf "%s%s", (point[i] in at ? at[point[i]] : "-"), (i < n ? " " : "\n") }' >>"$out"
  done
  awk -v n="$runs" '
    function median(c,   i, j, k, v, m) {
      m = 0
      for (i = 1; i <= NR; i++) if (col[i, c] != "-") v[++m] = col[i, c] + 0
      for (i = 2; i <= m; i++) { k = v[i]; for (j = i - 1; j >= 1 && v[j] > k; j--) v[j + 1] = v[j]; v[j + 1] = k }
      return m ? sprintf("%5.1f", m % 2 ? v[(m + 1) / 2] : (v[m / 2] + v[m / 2 + 1]) / 2) : "    ?"
    }
    { for (c = 1; c <= 6; c++) col[NR, c] = $c }
    END {
      printf "  timeline, ms from exec (median of %d):\n", n
      printf "    main %s  set-up %s  keychain library loaded %s  connected %s  read %s  answer %s\n",
        median(1), median(2), median(3), median(4), median(5), median(6)
    }' "$out"
}
timeline || echo "  timeline: uprobes could not be placed (needs root and perf probe); left out"
