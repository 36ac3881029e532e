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

# The handler's line in mimeapps.list, without touching any other line; a [Default Applications]
# section left with no line goes with it, and a file left with nothing in it too.
forget_handler() {
  [ -f "$mimeapps" ] || return 0
  awk -v drop="$scheme=" '
    index($0, drop) == 1 { next }
    $0 == "[Default Applications]" { held = $0; blanks = ""; next }
    held != "" && /^[ \t]*$/ { blanks = blanks $0 "\n"; next }
    held != "" && /^\[/ { held = ""; blanks = "" }
    held != "" { printf "%s\n%s", held, blanks; held = ""; blanks = "" }
    { print }
  ' "$mimeapps" >"$mimeapps.tmp"
  if grep -q '[^[:space:]]' "$mimeapps.tmp"; then
    mv "$mimeapps.tmp" "$mimeapps"
  else
    rm -f "$mimeapps.tmp" "$mimeapps"
  fi
}

# The desktop database of the entries folder brought up to date; where no entry is left, what it
# made goes, and the folder too when nothing else is in it.
refresh_entries() {
  [ -d "$applications" ] || return 0
  if ls "$applications" | grep -q '\.desktop$'; then
    command -v update-desktop-database >/dev/null && update-desktop-database "$applications" 2>/dev/null || true
  else
    rm -f "$applications/mimeinfo.cache"
    rmdir "$applications" 2>/dev/null || true
  fi
}

if [ "${1:-}" = --uninstall ]; then
  rm -rf "$program"
  rm -f "$applications/$entry"
  forget_handler
  refresh_entries
  echo "removed: $program, $applications/$entry and the $scheme handler"
  echo "kept: the run log and the launcher's memory in ${XDG_STATE_HOME:-$HOME/.local/state}/$product"
  exit 0
fi
if [ $# -gt 0 ]; then
  echo "usage: install.sh [--uninstall]" >&2
  exit 2
fi

# The entry names the installed program, quoted and escaped as the desktop entry format asks: in
# the quoted argument \ " ` $ each get a backslash, then every backslash is doubled for the
# string, and % is doubled for the field codes. A name that the format cannot hold (a control
# character, bytes that are not UTF-8) is refused before anything is installed.
case $program in
  *[[:cntrl:]]*)
    echo "install.sh: $data: a folder name with a control character (a line break, a tab) cannot stand in a desktop entry; set XDG_DATA_HOME to another folder" >&2
    exit 1 ;;
esac
if ! printf '%s' "$program" | iconv -f UTF-8 -t UTF-8 >/dev/null 2>&1; then
  echo "install.sh: $data: a folder name that is not UTF-8 cannot stand in a desktop entry; set XDG_DATA_HOME to another folder" >&2
  exit 1
fi
quoted=$(printf '%s\n' "$program/Launch" |
  sed -e 's/\\/\\\\/g' -e 's/"/\\"/g' -e 's/`/\\`/g' -e 's/\$/\\$/g' -e 's/\\/\\\\/g' -e 's/%/%%/g')
desktop=$(while IFS= read -r line || [ -n "$line" ]; do
  case $line in
    Exec=*) printf 'Exec="%s" %%u\n' "$quoted" ;;
    *) printf '%s\n' "$line" ;;
  esac
done <"$here/$entry")
if command -v desktop-file-validate >/dev/null; then
  check=$(mktemp -d)
  printf '%s\n' "$desktop" >"$check/$entry"
  if ! why=$(desktop-file-validate "$check/$entry" 2>&1); then
    rm -rf "$check"
    echo "install.sh: the desktop entry for $program/Launch is not valid, nothing was installed: $why" >&2
    exit 1
  fi
  rm -rf "$check"
fi

mkdir -p "$program" "$applications" "$config"
cp "$here/Launch" "$program/Launch.new"
chmod 755 "$program/Launch.new"
mv "$program/Launch.new" "$program/Launch"
printf '%s\n' "$desktop" >"$applications/$entry.new"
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
