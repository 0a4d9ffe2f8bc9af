#!/usr/bin/env bash
# Starts the program from a release build.
set -euo pipefail
build=${1:?build dir}
if [ ! -x "$build/tarnel-didad" ]; then
  echo "No program in $build: build it first (make build-release)." >&2
  exit 1
fi
exec "$build/tarnel-didad" "${@:2}"
