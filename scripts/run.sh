#!/usr/bin/env bash
# Starts the program from a release build.
set -euo pipefail
build=${1:?build dir}
if [ -x "$build/tarnel-didad" ]; then
  exec "$build/tarnel-didad" "${@:2}"
fi
echo "The desktop program is not built yet; starting the headless console instead." >&2
exec "$build/tools/console/console" "${@:2}"
