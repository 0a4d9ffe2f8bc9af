#!/usr/bin/env bash
# Checks the naming rules of .clang-tidy on the lines a change touches in src/
# and crew-core/src: the change since the merge base with main, or, on main
# itself, the last commit. Needs the compile commands of a configured build.
#
#   scripts/run-clang-tidy.sh BUILD_DIR [JOBS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?build dir with compile_commands.json}
jobs=${2:-$(nproc)}
cd "$root"

base=""
for ref in main origin/main; do
  if git rev-parse -q --verify "$ref" >/dev/null; then
    base=$(git merge-base HEAD "$ref")
    break
  fi
done
if [ -z "$base" ] || [ "$base" = "$(git rev-parse HEAD)" ]; then
  base=$(git rev-parse -q --verify 'HEAD^1' || true)
fi
if [ -z "$base" ]; then
  echo "clang-tidy: no earlier commit to compare with"
  exit 0
fi

diff=$(git diff -U0 --no-color "$base" -- 'src/*.cpp' 'src/*.h' 'crew-core/src/*.cpp' 'crew-core/src/*.h')
if [ -z "$diff" ]; then
  echo "clang-tidy: no source lines changed since $(git rev-parse --short "$base")"
  exit 0
fi
# clang-tidy-diff exits 0 whatever it finds: its diagnostics are read instead. Only the
# naming check counts: a header is parsed with flags borrowed from a neighbouring source
# file, which may lack an include path (the build itself compiles every header), and the
# changed .cpp files that include it report its naming on the changed lines.
out=$(printf '%s\n' "$diff" | clang-tidy-diff -p1 -path "$build" -j "$jobs" -quiet 2>&1)
if printf '%s\n' "$out" | grep -q -E ': (error|warning):.*\[readability-identifier-naming\]'; then
  printf '%s\n' "$out" | grep -v -e '^[0-9]* warnings\? generated\.$' -e '^Suppressed ' \
    -e '^Use -header-filter' -e '^$' >&2
  echo "clang-tidy: naming rules broken (see .clang-tidy)" >&2
  exit 1
fi
echo "clang-tidy: naming rules kept on the lines changed since $(git rev-parse --short "$base")"
