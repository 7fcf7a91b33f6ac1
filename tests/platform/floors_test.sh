#!/usr/bin/env bash
# Includes point down the floors of src/ (tests/platform/floors.txt, lowest first): a file
# includes its own floor's headers and those of the floors below it, never one above. A floor
# is a folder of src/, or a folder inside one that the list names as a floor of its own.
# src/main.cpp stands above every floor. Every folder of src/ is a floor in the list, and every include in quotes
# names one, so no folder slips past the rule.
# Lists every include that breaks it and fails when there is one.
set -euo pipefail
export LC_ALL=C
root=${1:?usage: floors_test.sh SOURCE_DIR}
src=$root/src
list=$(dirname "$0")/floors.txt
[ -d "$src" ] || { echo "FAIL: no $src"; exit 1; }
[ -f "$list" ] || { echo "FAIL: no $list"; exit 1; }

floors=$(grep -vE '^[[:space:]]*(#|$)' "$list" | awk '{print $1}' | paste -sd' ')
problems=$(
  cd "$src"
  for d in */; do
    d=${d%/}
    case " $floors " in *" $d "*) ;; *) echo "  src/$d/ is no floor of $list";; esac
  done
  grep -rnE --include='*.cpp' --include='*.hpp' --include='*.h' --include='*.cc' \
       '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' . \
  | awk -v floors="$floors" '
      BEGIN {
        n = split(floors, f, " ")
        for (i = 1; i <= n; i++) rank[f[i]] = i
        top = n + 1
      }
      # The floor of a path: the longest listed folder it lies in, else its first folder.
      function floor_of(path,    parts, k, m, p, found) {
        m = split(path, parts, "/")
        found = parts[1]
        p = parts[1]
        for (k = 2; k < m; k++) {
          p = p "/" parts[k]
          if (p in rank) found = p
        }
        return found
      }
      {
        line = $0
        sub(/^\.\//, "", line)
        split(line, parts, ":")
        file = parts[1]
        header = line
        sub(/^[^"]*"/, "", header)
        sub(/".*$/, "", header)
        from = (file ~ /\//) ? floor_of(file) : ""
        to = floor_of(header)
        if (!(to in rank)) {
          print "  src/" parts[1] ":" parts[2] ": \"" header "\" names no floor"
          next
        }
        own = (from == "") ? top : rank[from]
        if (from != "" && !(from in rank)) next   # reported above as a folder outside the list
        if (rank[to] <= own) next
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
