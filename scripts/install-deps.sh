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

[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing ${#missing[@]} missing package(s): ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
