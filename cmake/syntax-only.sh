#!/usr/bin/env bash
# The Windows check's compiler launcher. Nothing of it is linked, so each file is compiled for
# its errors and warnings only (-fsyntax-only: every template is still instantiated and every
# check still runs, but no code is emitted, a third less work); the object named by -o is then
# touched, so the build knows the file was checked. The precompiled header is made for real.
set -euo pipefail
out="" prev=""
for a in "$@"; do
  [ "$prev" = -o ] && out=$a
  prev=$a
done
case "$out" in
  *.gch) exec "$@" ;;
esac
"$@" -fsyntax-only
[ -z "$out" ] || touch "$out"
