#!/usr/bin/env bash
# The back end as a whole process: the console connected to the stand-in X-Plane, which
# plays a generated flight at 10 updates a second. After a warm-up, reports over the
# measured window: CPU in % of one core (time on a CPU of every thread, from
# /proc/PID/task/*/schedstat), wake-ups per message (times a thread was put on a CPU, from
# the same files), RSS and PSS (/proc/PID/smaps_rollup), exceptions thrown per message
# (counted inside the process by the preloaded libtarnel_throw_count.so, which adds no thread
# and no system call), then, in a shorter
# window of its own under strace (which slows the process, so its CPU is not reported),
# system calls and futex calls per message.
#
#   bench/run_process_bench.sh BUILD_DIR [--seconds N] [--warmup N] [--scenario VARIANT]
#                              [--track | --flight DB] [--strace-seconds N]
#
# --track starts the console on a data directory made by bench-seed-flight: a flight in
# progress matching the stand-in's generated flight, which the console resumes and tracks.
# --flight DB starts it on a copy of DB as its database instead. Without either only the
# simulator link runs. The airline server is always a closed local port (no traffic leaves
# the machine; a tracked flight's reports queue and retry).
# Messages are counted as the updates the stand-in sends: one every 100 ms while values
# change (the flight's few cruise gaps of 3 to 5 s send nothing, so the per-message figures
# are slightly low).
set -euo pipefail

build=${1:?build dir}
shift
seconds=120
warmup=10
scenario=normal
flight=
track=
strace_seconds=20
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --warmup) warmup=$2; shift 2 ;;
    --scenario) scenario=$2; shift 2 ;;
    --flight) flight=$2; shift 2 ;;
    --track) track=1; shift ;;
    --strace-seconds) strace_seconds=$2; shift 2 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done

console=$build/tools/console/console
standin=$build/bench/standin-xplane
counter=$build/bench/libtarnel_throw_count.so
seeder=$build/bench/bench-seed-flight
for f in "$console" "$standin" "$counter" "$seeder"; do
  [ -e "$f" ] || { echo "missing $f (build the release tree with TARNEL_BENCH=ON)" >&2; exit 1; }
done

work=$(mktemp -d /tmp/tarnel-process-bench-XXXXXX)
standin_pid=
console_pid=
cleanup() {
  [ -n "$console_pid" ] && kill "$console_pid" 2>/dev/null || true
  [ -n "$standin_pid" ] && kill "$standin_pid" 2>/dev/null || true
  exec 3>&- 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

"$standin" --scenario "$scenario" --loop >"$work/standin.out" 2>&1 &
standin_pid=$!
for _ in $(seq 100); do
  grep -q "listening on" "$work/standin.out" && break
  sleep 0.1
done
url=$(sed -n 's/.*listening on http:\/\/\([^ ]*\).*/\1/p' "$work/standin.out" | head -1)
[ -n "$url" ] || { echo "the stand-in did not start" >&2; exit 1; }
host=${url%/}

mkdir -p "$work/dir"
echo '{"baseUrlOverride":"http://127.0.0.1:9"}' >"$work/dir/settings.json"
mode="simulator link only"
if [ -n "$track" ]; then
  "$seeder" "$work/dir"
  mode="tracking a flight"
elif [ -n "$flight" ]; then
  cp "$flight" "$work/dir/acars.db"
  mode="tracking the stored flight $(basename "$flight")"
fi

# The console runs until its input ends: keep a pipe open on fd 3.
mkfifo "$work/in"
TARNEL_THROW_COUNT_FILE=$work/throws LD_PRELOAD=$counter \
  "$console" --config-dir "$work/dir" --data-dir "$work/dir" --minimized \
  --xplane-host "$host" <"$work/in" >"$work/console.out" 2>"$work/console.err" &
console_pid=$!
exec 3>"$work/in"

for _ in $(seq 200); do
  grep -q '"state":"connected"' "$work/console.out" && break
  sleep 0.1
done
grep -q '"state":"connected"' "$work/console.out" || {
  echo "the console did not connect:" >&2; tail -5 "$work/console.err" >&2; exit 1; }
sleep "$warmup"

# Nanoseconds on a CPU, summed over the threads (the scheduler's own accounting, finer than
# the 10 ms ticks of /proc/PID/stat).
cpu_ns() { cat /proc/"$console_pid"/task/*/schedstat | awk '{s += $1} END {printf "%.0f", s}'; }
# Times a thread of the process was put on a CPU: its wake-ups, summed over the threads.
wakeups() { cat /proc/"$console_pid"/task/*/schedstat | awk '{s += $3} END {printf "%.0f", s}'; }
# The preloaded counter keeps the count in a shared mapping of this file: current at any moment.
throws() { od -An -t u8 "$work/throws" | tr -d ' '; }
smaps() { awk -v k="$1:" '$1 == k {print $2}' "/proc/$console_pid/smaps_rollup"; }

cpu0=$(cpu_ns); wake0=$(wakeups); throw0=$(throws); t0=$(date +%s.%N)
sleep "$seconds"
cpu1=$(cpu_ns); wake1=$(wakeups); throw1=$(throws); t1=$(date +%s.%N)
rss=$(smaps Rss); pss=$(smaps Pss)

strace_line=
if [ "$strace_seconds" -gt 0 ] && command -v strace >/dev/null; then
  # -f with -p attaches to every thread of the process, not only its main thread.
  timeout -s INT "$strace_seconds" strace -f -c -p "$console_pid" -o "$work/strace" \
    >/dev/null 2>&1 || true
  if [ -s "$work/strace" ]; then
    total=$(awk '$NF == "total" {print $4}' "$work/strace")
    futex=$(awk '$NF == "futex" {print $4}' "$work/strace")
    strace_line=$(awk -v s="$total" -v f="${futex:-0}" -v d="$strace_seconds" \
      'BEGIN {m = d * 10; printf "syscalls_per_msg %.1f  futex_per_msg %.1f  (strace, %d s)", s / m, f / m, d}')
  fi
fi

awk -v c0="$cpu0" -v c1="$cpu1" -v t0="$t0" -v t1="$t1" \
    -v e0="$throw0" -v e1="$throw1" -v w0="$wake0" -v w1="$wake1" -v rss="$rss" -v pss="$pss" -v mode="$mode" \
    -v scen="$scenario" '
BEGIN {
  wall = t1 - t0; cpu = (c1 - c0) / 1e9; msgs = wall * 10;
  printf "process bench (%s; scenario %s at 10 Hz, %.0f s)\n", mode, scen, wall;
  printf "  cpu_percent_one_core %.3f\n", 100 * cpu / wall;
  printf "  cpu_per_message_us   %.1f\n", 1e6 * cpu / msgs;
  printf "  rss_MB %.1f  pss_MB %.1f\n", rss / 1024, pss / 1024;
  printf "  wakeups_per_message %.1f  (thread switches onto a CPU, schedstat)\n", (w1 - w0) / msgs;
  printf "  exceptions_per_message %.2f  (%d in %d messages)\n", (e1 - e0) / msgs, e1 - e0, msgs;
}'
[ -n "$strace_line" ] && echo "  $strace_line"
if [ -n "$track" ] || [ -n "$flight" ]; then
  # The tracking shows in the console's "flight" events: how many, and the last phase.
  phase=$(grep '"event":"flight"' "$work/console.out" | tail -1 |
    sed -n 's/.*"phase":"\([A-Z_]*\)".*/\1/p')
  echo "  flight_events $(grep -c '"event":"flight"' "$work/console.out")  last_phase ${phase:-none}"
fi
exit 0
