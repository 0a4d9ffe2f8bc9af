#!/usr/bin/env bash
# Runs one command with a virtual X display and a session bus of its own, in
# a private home, so GUI tests can run side by side:
#   with-display.sh PROGRAM [ARGS...]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)

# The GUI libraries keep some caches until exit (fontconfig, JavaScriptCore)
# and JavaScriptCore is built without RTTI; their reports are not ours.
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$here/gui-leaks.supp"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}suppressions=$here/gui-ubsan.supp"
export NO_AT_BRIDGE=1
export GDK_BACKEND=x11

. "$here/gst-registry.sh"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/tarnel-gui.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
export HOME=$tmp/home
export XDG_CONFIG_HOME=$tmp/config XDG_DATA_HOME=$tmp/data XDG_CACHE_HOME=$tmp/cache
export XDG_RUNTIME_DIR=$tmp/runtime
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

# The X servers' socket folder exists before any server starts. A server that
# finds it missing makes it, and when two start at once on a fresh machine the
# one whose mkdir comes second gives up its socket file and listens only on its
# abstract socket, which the page's sandboxed process cannot reach. (Only root
# may make it: the servers want it owned by root.)
if [ "$(id -u)" = 0 ]; then
  mkdir -p -m 1777 /tmp/.X11-unix
fi

# -a looks for a free display from -n on; a random start keeps parallel
# tests from racing for the same number.
xvfb-run -a -n $((100 + RANDOM % 4000)) -s "-screen 0 1280x1024x24 -nolisten tcp" \
  dbus-run-session -- "$@"
