#!/usr/bin/env bash
# The program must not export C++ code that WebKit or its JavaScript engine also carries: the
# libraries would call the program's copy (in a sanitizer build one with UBSan's vptr check,
# which stops the program on WebKit's objects, built without RTTI) instead of their own.
set -euo pipefail
binary=$1
defined() { nm -D --defined-only "$1" | awk '$3 ~ /^_Z/ {print $3}' | sort -u; }
ours=$(defined "$binary")
libs=$(ldd "$binary" | awk '/libwebkit2gtk|libjavascriptcoregtk/ {print $3}')
[ -n "$libs" ] || { echo "FAIL: $binary does not link WebKit"; exit 1; }
status=0
for lib in $libs; do
  shared=$(comm -12 <(echo "$ours") <(defined "$lib"))
  if [ -n "$shared" ]; then
    echo "FAIL: $binary exports code that $lib also carries:"
    echo "$shared" | head -20 | c++filt | sed 's/^/  /'
    status=1
  fi
done
[ "$status" = 0 ] && echo "the program exports none of WebKit's code"
exit $status
