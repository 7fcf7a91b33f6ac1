#!/usr/bin/env bash
# The program lends none of its own code to the libraries it loads. WebKit and its JavaScript
# engine carry their own copies of inline library code (std::string's members and the like);
# when the program exports its copy, they call that one instead: in a sanitizer build one with
# UBSan's vptr check, which stops the program on WebKit's objects, built without RTTI.
#
# So the only symbols the program may export are its copies of library data (copy relocations:
# stderr, a library's vtables), which the loader must find in the program. Anything else it
# exports is its own code or data, whether or not today's WebKit happens to carry it too.
set -euo pipefail
export LC_ALL=C
binary=$1
libs=$(ldd "$binary" | awk '/libwebkit2gtk|libjavascriptcoregtk/ {print $3}')
[ -n "$libs" ] || { echo "FAIL: $binary does not link WebKit"; exit 1; }

# "address name" of every defined dynamic symbol, the version left off the name.
exported() { nm -D --defined-only "$1" | awk 'NF == 3 {sub(/@.*/, "", $3); print $1, $3}' | sort -u; }
copy_addresses() { readelf -rW "$1" | awk '$3 ~ /_COPY$/ {print $1}' | sort -u; }
ours=$(exported "$binary")
[ -n "$ours" ] || { echo "FAIL: no dynamic symbols read from $binary"; exit 1; }
copies=$(copy_addresses "$binary")

status=0
# An alias of a copied datum (environ beside __environ) shares its address.
own=$(join -v 1 <(echo "$ours") <(echo "$copies") | awk '{print $2}' | grep -vxE '_edata|_end|__bss_start' || true)
if [ -n "$own" ]; then
  echo "FAIL: $binary exports its own symbols:"
  echo "$own" | head -20 | c++filt | sed 's/^/  /'
  status=1
fi
for lib in $libs; do
  shared=$(comm -12 <(echo "$ours" | awk '$2 ~ /^_Z/ {print $2}' | sort -u) \
                    <(exported "$lib" | awk '$2 ~ /^_Z/ {print $2}' | sort -u))
  if [ -n "$shared" ]; then
    echo "FAIL: $binary exports code that $lib also carries:"
    echo "$shared" | head -20 | c++filt | sed 's/^/  /'
    status=1
  fi
done
[ "$status" = 0 ] && echo "the program exports nothing but its copies of library data"
exit $status
