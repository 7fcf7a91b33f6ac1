#!/usr/bin/env bash
# The pages' typed list of commands is the one the command table writes today: a row whose
# name, arguments or answer changed without the file fails here.
#   command_types_test.sh TOOL COMMITTED_FILE
set -euo pipefail
tool=$1 committed=$2
fresh=$(mktemp)
trap 'rm -f "$fresh"' EXIT
"$tool" "$fresh"
if ! diff -u --label "$committed (committed)" --label "the command table's" "$committed" "$fresh"; then
  echo "FAIL: $committed is not what the command table writes."
  echo "Write it anew with scripts/command-types (or: cmake --build <build dir> --target command_types) and commit it."
  exit 1
fi
echo "$committed is current"
