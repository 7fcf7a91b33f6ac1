#!/usr/bin/env bash
# Installs the program's desktop entry and icon into a data folder (share/), so that the
# desktop knows the program by its entry: a notification names the entry in its
# "desktop-entry" hint, and the desktop shows the entry's name and icon with it.
#
# Usage: install-desktop-entry.sh DATA_DIR [PROGRAM]
#   DATA_DIR  e.g. ~/.local/share (a development run) or a package's usr/share
#   PROGRAM   the absolute path the entry starts; without it the entry starts "corvantis"
#             from the PATH. An entry given a program is a development copy: it names the
#             sender of notifications but stays out of the desktop's menus.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
id=org.selvane.Corvantis
data=${1:?usage: install-desktop-entry.sh DATA_DIR [PROGRAM]}
program=${2:-}

entry=$(cat "$here/$id.desktop")
if [ -n "$program" ]; then
  case $program in
    /*) ;;
    *) echo "install-desktop-entry.sh: the program must be an absolute path: $program" >&2; exit 2 ;;
  esac
  # The Exec key quotes its program; these characters would need escapes of their own there.
  if [[ $program == *[\"\`\$\\%]* || $program == *$'\n'* ]]; then
    echo "install-desktop-entry.sh: the program's path has a character the Exec key cannot carry plainly: $program" >&2
    exit 2
  fi
  copy=""
  while IFS= read -r line; do
    [[ $line == Exec=* ]] && line="Exec=\"$program\""
    copy+="$line"$'\n'
  done <<<"$entry"
  entry="${copy}NoDisplay=true"
fi

mkdir -p "$data/applications" "$data/icons/hicolor/scalable/apps"
install -m 0644 "$here/$id.svg" "$data/icons/hicolor/scalable/apps/$id.svg"
printf '%s\n' "$entry" >"$data/applications/$id.desktop.tmp"
mv "$data/applications/$id.desktop.tmp" "$data/applications/$id.desktop"
