#!/usr/bin/env bash
# Installs the program for the current user and registers it with the
# desktop: the executable, the application entry (which also handles
# "tarnel-acars:" links) and its icon.
#   install.sh BUILD_DIR        (PREFIX defaults to ~/.local)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?build dir}
prefix=${PREFIX:-$HOME/.local}
data_home=${XDG_DATA_HOME:-$HOME/.local/share}
app_id=ver.odezeruzirarod.udiva

# One Exec argument, quoted by the Desktop Entry rules: inside double quotes
# ", `, $ and \ take a backslash; % is doubled; then the key file's own
# escaping doubles every backslash. Control characters cannot be written.
desktop_exec_quote() {
  local s=$1
  if [[ $s == *[[:cntrl:]]* ]]; then
    echo "install.sh: the path contains a control character: $s" >&2
    return 1
  fi
  s=${s//\\/\\\\}
  s=${s//\"/\\\"}
  s=${s//\`/\\\`}
  s=${s//\$/\\\$}
  s="\"$s\""
  s=${s//%/%%}
  s=${s//\\/\\\\}
  printf '%s' "$s"
}

# Writes a file whole: a reader never sees half of it.
install_atomic() {
  local mode=$1 source=$2 target=$3
  mkdir -p "$(dirname "$target")"
  local tmp
  tmp=$(mktemp "$target.XXXXXX")
  cp "$source" "$tmp"
  chmod "$mode" "$tmp"
  mv -f "$tmp" "$target"
}

program="$prefix/bin/tarnel-didad"
install_atomic 755 "$build/tarnel-didad" "$program"
install_atomic 644 "$here/tarnel-didad.png" "$data_home/icons/hicolor/256x256/apps/$app_id.png"

exec_value=$(desktop_exec_quote "$program")
entry=$(mktemp)
trap 'rm -f "$entry"' EXIT
while IFS= read -r line; do
  printf '%s\n' "${line//@EXEC@/"$exec_value"}"
done < "$here/tarnel-didad.desktop.in" > "$entry"
install_atomic 644 "$entry" "$data_home/applications/$app_id.desktop"

# The scheme handler: the desktop hands "tarnel-acars:" links to the program.
if command -v update-desktop-database >/dev/null; then
  update-desktop-database -q "$data_home/applications" || true
fi
if command -v xdg-mime >/dev/null; then
  xdg-mime default "$app_id.desktop" x-scheme-handler/tarnel-acars
fi
if command -v gtk-update-icon-cache >/dev/null; then
  gtk-update-icon-cache -q -t "$data_home/icons/hicolor" 2>/dev/null || true
fi
echo "Installed $program and $data_home/applications/$app_id.desktop"
