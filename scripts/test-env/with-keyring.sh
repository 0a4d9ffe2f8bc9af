#!/usr/bin/env bash
# Runs a command with its own Secret Service: a private session bus
# (dbus-run-session), fresh HOME and XDG directories, and a gnome-keyring
# whose login keyring is created and unlocked with a throw-away password.
# Nothing of the caller's keyring or home is touched.
#
#   scripts/test-env/with-keyring.sh ./keychain_test --gtest_filter=...
#
# With TARNEL_NO_KEYRING=1 the command still gets its own session bus and
# home, but no Secret Service answers on it.
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: $0 COMMAND [ARGS...]" >&2; exit 2; }

root=$(mktemp -d "${TMPDIR:-/tmp}/tarnel-keyring.XXXXXX")
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/home" "$root/config" "$root/data" "$root/cache" "$root/runtime"
chmod 700 "$root/runtime"
export HOME="$root/home" XDG_CONFIG_HOME="$root/config" XDG_DATA_HOME="$root/data"
export XDG_CACHE_HOME="$root/cache" XDG_RUNTIME_DIR="$root/runtime"
# No display: the keyring must never try to show a prompt.
unset DISPLAY WAYLAND_DISPLAY GNOME_KEYRING_CONTROL SSH_AUTH_SOCK DBUS_SESSION_BUS_ADDRESS

inner='
set -e
if [ "${TARNEL_NO_KEYRING:-0}" != 1 ]; then
  # A non-empty password: an empty one makes the daemon ask a graphical prompter.
  eval "$(printf %s tarnel-test | gnome-keyring-daemon --unlock --components=secrets)" >/dev/null
  export GNOME_KEYRING_CONTROL
fi
exec "$@"
'
# Keep the command'\''s exit status; dbus-run-session passes it through.
dbus-run-session -- bash -c "$inner" bash "$@"
