#!/usr/bin/env bash
# Runs a command with its own Secret Service: a private session bus
# (dbus-run-session), fresh HOME and XDG directories, and a gnome-keyring
# whose login keyring is created and unlocked with a throw-away password.
# Nothing of the caller's keyring or home is touched, but for GStreamer's plugin
# registry (below).
#
#   scripts/test-env/with-keyring.sh ./keychain_test --gtest_filter=...
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: $0 COMMAND [ARGS...]" >&2; exit 2; }

. "$(dirname "$0")/gst-registry.sh"

root=$(mktemp -d "${TMPDIR:-/tmp}/tarnel-keyring.XXXXXX")
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/home" "$root/config" "$root/data" "$root/cache" "$root/runtime"
chmod 700 "$root/runtime"
export HOME="$root/home" XDG_CONFIG_HOME="$root/config" XDG_DATA_HOME="$root/data"
export XDG_CACHE_HOME="$root/cache" XDG_RUNTIME_DIR="$root/runtime"
# No display: the keyring must never try to show a prompt.
unset DISPLAY WAYLAND_DISPLAY GNOME_KEYRING_CONTROL SSH_AUTH_SOCK DBUS_SESSION_BUS_ADDRESS

# The login keyring's password, for a test that restarts the daemon on the same keyring.
export TARNEL_KEYRING_PASSWORD=tarnel-test
inner='
set -e
# A non-empty password: an empty one makes the daemon ask a graphical prompter.
eval "$(printf %s "$TARNEL_KEYRING_PASSWORD" | gnome-keyring-daemon --unlock --components=secrets)" >/dev/null
export GNOME_KEYRING_CONTROL
# Wait until it serves the Secret Service name, and note its process.
daemon=
for _ in $(seq 100); do
  daemon=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets 2>/dev/null |
    awk "/uint32/ {print \$2}") || true
  [ -n "$daemon" ] && break
  sleep 0.02
done
status=0
"$@" || status=$?
# The daemon would outlive the bus; end exactly the one started here.
[ -n "$daemon" ] && kill "$daemon" 2>/dev/null || true
exit $status
'
# dbus-run-session passes the exit status through.
dbus-run-session -- bash -c "$inner" bash "$@"
