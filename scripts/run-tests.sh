#!/usr/bin/env bash
# Runs every test of a build. Tests that need a session bus, a Secret Service
# or a display get them from the wrappers in scripts/test-env/, when present.
set -euo pipefail
. "$(dirname "$0")/test-env/loopback-only.sh"
build=${1:?build dir}
jobs=${2:-$(nproc)}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd "$build"
exec ctest --output-on-failure -j "$jobs" --timeout 300
