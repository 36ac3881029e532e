#!/bin/sh
# Installs the launcher for the player who runs it, without sudo: the program in a folder of the
# player's own (so that it can keep Patch.exe up to date beside itself), its desktop entry, and
# the qx-launcher:// handler for this player. `install.sh --uninstall` takes all of it away again;
# the run log and what the launcher remembers stay in the player's state folder.
#
#   program        ${XDG_DATA_HOME:-~/.local/share}/<product>/Launch   (Patch.exe comes beside it)
#   desktop entry  ${XDG_DATA_HOME:-~/.local/share}/applications/qx-launcher.desktop
#   handler        ${XDG_CONFIG_HOME:-~/.config}/mimeapps.list: x-scheme-handler/qx-launcher
set -eu

here=$(cd "$(dirname "$0")" && pwd)
data=${XDG_DATA_HOME:-$HOME/.local/share}
config=${XDG_CONFIG_HOME:-$HOME/.config}
case $data in /*) ;; *) data=$HOME/.local/share ;; esac
case $config in /*) ;; *) config=$HOME/.config ;; esac
entry=qx-launcher.desktop
scheme=x-scheme-handler/qx-launcher
product=$(sed -n 's/^Name=//p' "$here/$entry" | head -n 1)
case $product in "" | *[!A-Za-z0-9._\ -]* | .*)
  echo "install.sh: $here/$entry names no product (Name=)" >&2
  exit 1 ;;
esac
program=$data/$product
applications=$data/applications
mimeapps=$config/mimeapps.list

if [ "$(id -u)" = 0 ]; then
  echo "install.sh: run it as the player, not as root: the launcher keeps its patcher up to date in the player's own folder" >&2
  exit 1
fi

# The handler's line in mimeapps.list, without touching any other line.
forget_handler() {
  [ -f "$mimeapps" ] || return 0
  grep -v "^$scheme=" "$mimeapps" >"$mimeapps.tmp" || true
  mv "$mimeapps.tmp" "$mimeapps"
}

if [ "${1:-}" = --uninstall ]; then
  rm -rf "$program"
  rm -f "$applications/$entry"
  forget_handler
  command -v update-desktop-database >/dev/null && update-desktop-database "$applications" 2>/dev/null || true
  echo "removed: $program, $applications/$entry and the $scheme handler"
  echo "kept: the run log and the launcher's memory in ${XDG_STATE_HOME:-$HOME/.local/state}/$product"
  exit 0
fi
if [ $# -gt 0 ]; then
  echo "usage: install.sh [--uninstall]" >&2
  exit 2
fi

mkdir -p "$program" "$applications" "$config"
cp "$here/Launch" "$program/Launch.new"
chmod 755 "$program/Launch.new"
mv "$program/Launch.new" "$program/Launch"
# The entry names the installed program; a path with spaces is quoted as the entry format asks.
sed "s|^Exec=.*|Exec=\"$program/Launch\" %u|" "$here/$entry" >"$applications/$entry.new"
mv "$applications/$entry.new" "$applications/$entry"
if command -v xdg-mime >/dev/null; then
  xdg-mime default "$entry" "$scheme"
else
  forget_handler
  if [ -f "$mimeapps" ] && grep -q '^\[Default Applications\]' "$mimeapps"; then
    sed "/^\[Default Applications\]/a $scheme=$entry" "$mimeapps" >"$mimeapps.tmp" && mv "$mimeapps.tmp" "$mimeapps"
  else
    printf '[Default Applications]\n%s=%s\n' "$scheme" "$entry" >>"$mimeapps"
  fi
fi
command -v update-desktop-database >/dev/null && update-desktop-database "$applications" 2>/dev/null || true
echo "installed: $program/Launch (Patch.exe will be kept beside it)"
echo "desktop entry: $applications/$entry"
echo "qx-launcher:// links open: $program/Launch (for this player: $mimeapps)"
echo "run log and memory: ${XDG_STATE_HOME:-$HOME/.local/state}/$product"
echo "to remove: $here/install.sh --uninstall"
