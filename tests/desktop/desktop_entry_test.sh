#!/usr/bin/env bash
# The desktop entry that the packaging and the development run install: valid as the desktop's
# own validator reads it, both as shipped and as the development copy (whose program path has a
# blank in it here), with its icon beside it; a path the Exec key cannot carry is refused
# before anything is written.
set -euo pipefail
src=${1:?usage: desktop_entry_test.sh SOURCE_DIR}
tools=$src/tools/desktop
id=org.selvane.Corvantis
fail() { echo "FAIL: $*"; exit 1; }
if ! command -v desktop-file-validate >/dev/null; then
  [ "${CI:-}" = true ] && fail "no desktop-file-validate (desktop-file-utils) on CI"
  echo "SKIP: no desktop-file-validate (scripts/setup --tests installs desktop-file-utils)"
  exit 77
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

desktop-file-validate "$tools/$id.desktop" || fail "the shipped entry is not valid"
rsvg-convert "$tools/$id.svg" >/dev/null || fail "the icon does not draw"

"$tools/install-desktop-entry.sh" "$tmp/pkg"
cmp -s "$tools/$id.desktop" "$tmp/pkg/applications/$id.desktop" || fail "a package's entry differs from the shipped one"
cmp -s "$tools/$id.svg" "$tmp/pkg/icons/hicolor/scalable/apps/$id.svg" || fail "the icon is not where the entry's Icon key finds it"

program="$tmp/a build/corvantis"
"$tools/install-desktop-entry.sh" "$tmp/dev" "$program"
dev=$tmp/dev/applications/$id.desktop
desktop-file-validate "$dev" || fail "the development copy is not valid"
grep -qxF "Exec=\"$program\"" "$dev" || fail "the development copy does not start $program: $(grep '^Exec=' "$dev")"
grep -qxF "NoDisplay=true" "$dev" || fail "the development copy shows in the menus"

for bad in "relative/corvantis" "/a\$HOME/corvantis" "/a\"b/corvantis" "/a%b/corvantis"; do
  if "$tools/install-desktop-entry.sh" "$tmp/bad" "$bad" 2>/dev/null; then fail "installed with the program $bad"; fi
done
[ ! -e "$tmp/bad" ] || fail "a refused install wrote files"
echo ok
