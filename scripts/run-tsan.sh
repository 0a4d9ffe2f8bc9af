#!/usr/bin/env bash
# Builds the concurrency-heavy tests with ThreadSanitizer and runs them: the
# runtime and its channels (base), the app core with its console child
# processes (app), and the peer links over real WebRTC connections (crew).
# Any report, from a test or a process it started, fails the step.
#
#   scripts/run-tsan.sh [BUILD_DIR] [JOBS]
set -euo pipefail
. "$(dirname "$0")/test-env/loopback-only.sh"
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build/tsan}")
jobs=${2:-$(nproc)}
targets=(base_tests app_tests crew_link_tests)

# -O1 keeps the instrumented tests quick and -g1 (line tables for the reports)
# the build; -Wno-tsan quiets the note that the
# sanitizer does not model Boost.Asio's fences (scripts/test-env/tsan.supp).
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  "-DCMAKE_CXX_FLAGS_DEBUG=-g1 -O1 -Wno-tsan" "-DCMAKE_C_FLAGS_DEBUG=-g1 -O1" \
  -DTARNEL_TSAN=ON -DTARNEL_TESTS=ON >/dev/null
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

reports=$(mktemp -d "${TMPDIR:-/tmp}/tarnel-tsan.XXXXXX")
trap 'rm -rf "$reports"' EXIT
export TSAN_OPTIONS="suppressions=$root/scripts/test-env/tsan.supp log_path=$reports/report second_deadlock_stack=1"

failed=0
run() {
  local name=$1
  shift
  echo "tsan: $name"
  if ! (cd "$build" && "$@" --gtest_brief=1); then
    echo "tsan: $name failed" >&2
    failed=1
  fi
}
run base "$build/tests/base/base_tests"
run app "$build/tests/app/app_tests"
run crew "$build/tests/crew/crew_link_tests"

if compgen -G "$reports/report*" >/dev/null; then
  cat "$reports"/report* >&2
  echo "tsan: $(cat "$reports"/report* | grep -c '^WARNING: ThreadSanitizer') report(s)" >&2
  failed=1
fi
if [ "$failed" -ne 0 ]; then
  exit 1
fi
echo "tsan: no reports"
