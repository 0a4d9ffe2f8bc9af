#!/usr/bin/env bash
# Installs the Debian packages the project needs, and only those missing.
# Every subsystem lists its packages in scripts/packages/*.txt (one name a line, # comments).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

wanted=()
while read -r name; do
  [ -n "$name" ] && wanted+=("$name")
done < <(cat "$here"/packages/*.txt | sed -e 's/#.*//' -e 's/[[:space:]]//g' | sort -u)

missing=()
for name in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$name" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$name")
done

if ! command -v npm >/dev/null; then
  # Debian's nodejs comes without npm; other builds of nodejs carry their own.
  missing+=(npm)
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing ${#missing[@]} missing package(s): ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The page's packages, exactly as web/package-lock.json lists them; again
# only when the lock file changed since the last install.
web=$here/../web
if [ ! -f "$web/node_modules/.package-lock.json" ] ||
  [ "$web/package-lock.json" -nt "$web/node_modules/.package-lock.json" ]; then
  echo "Installing the page's packages (npm ci)"
  (cd "$web" && npm ci --no-audit --no-fund)
fi
