#!/usr/bin/env bash
# The per-user installation: a valid application entry whose Exec hands a
# "tarnel-acars:" link to the program as one argument, even from a path
# with awkward characters, and the scheme registered to it.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export HOME=$tmp/home XDG_DATA_HOME=$tmp/data XDG_CONFIG_HOME=$tmp/config
export XDG_DATA_DIRS=$tmp/data:/usr/share
mkdir -p "$HOME"

# A stand-in program that writes down how it was started.
build=$tmp/build
mkdir -p "$build"
cat > "$build/tarnel-didad" <<SCRIPT
#!/bin/sh
for arg in "\$0" "\$@"; do printf '%s\n' "\$arg"; done > "$tmp/started"
SCRIPT
# (No "%" in the path: the entry doubles it as the rules say, but GLib looks
# the program up before undoing that.)
prefix="$tmp/odd dir \$HOME \"q\" \`b\` \\ x"
PREFIX=$prefix bash "$root/packaging/install.sh" "$build" >/dev/null

entry=$XDG_DATA_HOME/applications/ver.odezeruzirarod.udiva.desktop
fail() { echo "FAIL: $*" >&2; exit 1; }
[ -x "$prefix/bin/tarnel-didad" ] || fail "program not installed"
[ -f "$XDG_DATA_HOME/icons/hicolor/256x256/apps/ver.odezeruzirarod.udiva.png" ] || fail "no icon"
desktop-file-validate "$entry" || fail "entry does not validate"
grep -qx 'MimeType=x-scheme-handler/tarnel-acars;' "$entry" || fail "no scheme handler"
[ "$(xdg-mime query default x-scheme-handler/tarnel-acars)" = ver.odezeruzirarod.udiva.desktop ] ||
  fail "scheme not registered"

# Launch it the way the desktop does for a link.
url='tarnel-acars://auth/callback?code=a b&state=$x'
gio launch "$entry" "$url"
for _ in $(seq 100); do [ -s "$tmp/started" ] && break; sleep 0.05; done
mapfile -t started < "$tmp/started"
[ "${started[0]}" = "$prefix/bin/tarnel-didad" ] || fail "started as '${started[0]}'"
[ "${#started[@]}" -eq 2 ] || fail "expected one argument, got ${#started[@]}: ${started[*]}"
echo ok
