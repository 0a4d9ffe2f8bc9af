#!/usr/bin/env bash
# Runs every test of a build. Tests that need a session bus, a Secret Service
# or a display get them from the wrappers in scripts/test-env/, when present.
set -euo pipefail
. "$(dirname "$0")/test-env/loopback-only.sh"
build=${1:?build dir}
jobs=${2:-$(nproc)}
# intercept_tls_get_addr=0: this compiler's sanitizer runtime can take a thread's
# dynamic TLS block (libraries loaded at run time) for one with an old glibc
# header, by where malloc placed it, and its leak check at exit then crashes.
# The blocks are heap memory that the check still scans.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}:intercept_tls_get_addr=0"
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd "$build"
exec ctest --output-on-failure -j "$jobs" --timeout 300
