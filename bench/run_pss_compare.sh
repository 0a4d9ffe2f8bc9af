#!/usr/bin/env bash
# The desktop program's memory beside the least a WebKitGTK window can be: the program (its
# page idle, nobody signed in) and trivial-webkit-page (one web view, one line of text, with
# the program's hardware-acceleration policy, so both paint on the CPU) under one virtual
# display, each alone and then both at the same time, settled, with the proportional set size
# (PSS, /proc/PID/smaps_rollup) of each, its web processes included, and the ratio.
# Alone, each pays in full for the libraries it maps; together, the pages of the libraries
# they share are split between them alike. PSS also depends on whatever else on the machine
# maps the same libraries (other WebKit programs), so the private memory (USS: pages no other
# process maps) is reported too.
#
#   bench/run_pss_compare.sh BUILD_DIR [--settle SECONDS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${TARNEL_PSS_DISPLAY:-}" ]; then
  # A display, a session bus and a home of its own.
  TARNEL_PSS_DISPLAY=1 exec "$here/../scripts/test-env/with-display.sh" bash "$0" "$@"
fi
. "$here/../scripts/test-env/loopback-only.sh"

build=${1:?build dir}
shift
settle=20
while [ $# -gt 0 ]; do
  case "$1" in
    --settle) settle=$2; shift 2 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
program=$build/tarnel-didad
trivial=$build/bench/trivial-webkit-page
for f in "$program" "$trivial"; do
  [ -x "$f" ] || { echo "missing $f (build the release tree with TARNEL_BENCH=ON)" >&2; exit 1; }
done

program_pid=
trivial_pid=
stop() {
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null || true
  [ -n "$trivial_pid" ] && kill "$trivial_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  program_pid=
  trivial_pid=
}
trap stop EXIT

# The process and every process below it, one "pid name" a line.
tree() {
  echo "$1 $(cat /proc/"$1"/comm)"
  local child
  for child in $(cat /proc/"$1"/task/*/children 2>/dev/null); do tree "$child"; done
}
pss_kb() { awk '$1 == "Pss:" {print $2}' "/proc/$1/smaps_rollup" 2>/dev/null || echo 0; }
uss_kb() {
  awk '$1 == "Private_Clean:" || $1 == "Private_Dirty:" {s += $2} END {print s + 0}' \
    "/proc/$1/smaps_rollup" 2>/dev/null || echo 0
}

# "pss uss" of a process tree, in kB; its processes listed on stderr.
report() {
  local label=$1 root=$2 pss=0 uss=0 pid name kb private
  kill -0 "$root" 2>/dev/null || { echo "$label ended before it was measured" >&2; exit 1; }
  while read -r pid name; do
    kb=$(pss_kb "$pid")
    private=$(uss_kb "$pid")
    pss=$((pss + kb))
    uss=$((uss + private))
    printf "  %-14s %-24s pss %8d kB  uss %8d kB\n" "$label" "$name ($pid)" "$kb" "$private" >&2
  done < <(tree "$root")
  echo "$pss $uss"
}

ratios() {
  awk -v p="$1" -v t="$2" -v pu="$3" -v tu="$4" 'BEGIN {
    printf "  PSS program_MB %.1f  trivial_page_MB %.1f  ratio %.3f\n", p / 1024, t / 1024, p / t
    printf "  USS program_MB %.1f  trivial_page_MB %.1f  ratio %.3f\n", pu / 1024, tu / 1024, pu / tu }'
}

echo "Alone, each after ${settle} s idle:"
"$program" >/dev/null 2>&1 &
program_pid=$!
sleep "$settle"
read -r program_pss program_uss < <(report program "$program_pid")
stop
"$trivial" >/dev/null 2>&1 &
trivial_pid=$!
sleep "$settle"
read -r trivial_pss trivial_uss < <(report trivial-page "$trivial_pid")
stop
ratios "$program_pss" "$trivial_pss" "$program_uss" "$trivial_uss"

echo "Both running, after ${settle} s idle:"
"$program" >/dev/null 2>&1 &
program_pid=$!
"$trivial" >/dev/null 2>&1 &
trivial_pid=$!
sleep "$settle"
read -r program_pss program_uss < <(report program "$program_pid")
read -r trivial_pss trivial_uss < <(report trivial-page "$trivial_pid")
stop
ratios "$program_pss" "$trivial_pss" "$program_uss" "$trivial_uss"
