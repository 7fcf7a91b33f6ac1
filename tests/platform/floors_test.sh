#!/usr/bin/env bash
# Includes point down the floors of src/ (tests/platform/floors.txt, lowest first): a file
# includes its own floor's headers and those of the floors below it, never one above. The one
# exception is core standing on the platform layer's file primitives and thread names, which
# are built before it (cv_os). src/main.cpp stands above every floor. Every folder of src/ is
# a floor in the list, and every include in quotes names one, so no folder slips past the rule.
# Lists every include that breaks it and fails when there is one.
set -euo pipefail
export LC_ALL=C
root=${1:?usage: floors_test.sh SOURCE_DIR}
src=$root/src
list=$(dirname "$0")/floors.txt
[ -d "$src" ] || { echo "FAIL: no $src"; exit 1; }
[ -f "$list" ] || { echo "FAIL: no $list"; exit 1; }

# core's allowed reach into the platform layer: the headers of cv_os.
core_may_use='platform/files.hpp platform/thread_name.hpp'

floors=$(grep -vE '^[[:space:]]*(#|$)' "$list" | awk '{print $1}' | paste -sd' ')
problems=$(
  cd "$src"
  for d in */; do
    d=${d%/}
    case " $floors " in *" $d "*) ;; *) echo "  src/$d/ is no floor of $list";; esac
  done
  grep -rnE --include='*.cpp' --include='*.hpp' --include='*.h' --include='*.cc' \
       '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' . \
  | awk -v floors="$floors" -v core_may_use="$core_may_use" '
      BEGIN {
        n = split(floors, f, " ")
        for (i = 1; i <= n; i++) rank[f[i]] = i
        top = n + 1
        split(core_may_use, c, " ")
        for (i in c) core_ok[c[i]] = 1
      }
      {
        line = $0
        sub(/^\.\//, "", line)
        split(line, parts, ":")
        file = parts[1]
        header = line
        sub(/^[^"]*"/, "", header)
        sub(/".*$/, "", header)
        from = file
        sub(/\/.*$/, "", from)
        if (file !~ /\//) from = ""
        to = header
        sub(/\/.*$/, "", to)
        if (!(to in rank)) {
          print "  src/" parts[1] ":" parts[2] ": \"" header "\" names no floor"
          next
        }
        own = (from == "") ? top : rank[from]
        if (from != "" && !(from in rank)) next   # reported above as a folder outside the list
        if (rank[to] <= own) next
        if (from == "core" && (header in core_ok)) next
        print "  src/" parts[1] ":" parts[2] ": " from " includes \"" header "\" from the floor above (" to ")"
      }'
)
if [ -n "$problems" ]; then
  echo "FAIL: includes that point up a floor (declare an interface below and register the answer above):"
  echo "$problems"
  echo "$problems" | grep -c . | sed 's/^/  /; s/$/ in all/'
  exit 1
fi
echo "ok: every include points down the floors ($floors)"
