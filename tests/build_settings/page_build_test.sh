#!/usr/bin/env bash
# The page build as a step of the CMake build, in two build folders of one source tree (the
# debug and fast presets' case): both pack the one pages/dist, so the page build runs once for
# both, never twice at once, never while the other folder packs, and again when a page source
# goes away, the sidecar's notice comes, or the other folder is given another sidecar. A stand-in
# for npm writes the build as Vite does (it empties dist first), names the sidecar it was built
# for in a file of the build, and notes each run; the sources are a copy, so the real pages/dist
# is left alone.
#
#   page_build_test.sh CMAKE SOURCE_DIR
set -uo pipefail

source "$(dirname "$0")/work.sh"

copy=$work/src
mkdir -p "$copy/pages/node_modules"
cp -r "$src/CMakeLists.txt" "$src/cmake" "$src/src" "$src/tools" "$copy/"
(cd "$src/pages" && find . \( -path ./node_modules -o -path ./dist \) -prune -o -type f -print) |
  (cd "$src/pages" && xargs cp --parents -t "$copy/pages")

cat >"$work/npm" <<EOF
#!/usr/bin/env bash
mkdir "$work/running" 2>/dev/null || echo overlap >>"$work/npm.log"
echo run >>"$work/npm.log"
rm -rf dist
mkdir dist
echo 'app' >dist/app.js
echo "\$CORVANTIS_FFMPEG_DIR" >"dist/sidecar-\$(basename "\$CORVANTIS_FFMPEG_DIR").txt"
sleep 1
echo '<html>' >dist/index.html
rmdir "$work/running" 2>/dev/null
exit 0
EOF
chmod +x "$work/npm"
: >"$work/npm.log"

# configure FOLDER SIDECAR
configure() {
  "$cmake" -S "$copy" -B "$work/$1" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCORVANTIS_TESTS=OFF -DCORVANTIS_BENCH=OFF \
    -DCV_NPM="$work/npm" -DCORVANTIS_FFMPEG_DIR="$work/$2" >"$work/$1.configure" 2>&1 || {
    echo "FAIL configure $1"
    tail -n 30 "$work/$1.configure"
    exit 1
  }
}
for dir in a b; do configure $dir ffmpeg; done

pack() { "$cmake" --build "$work/$1" --target pages/page_assets_table.cpp >>"$work/$1.build" 2>&1; }

# check NAME RUNS FOLDERS...: after the step, npm ran RUNS times in all, never two at once, and
# each folder's packed table holds the whole build.
check() {
  local name=$1 runs=$2 dir
  shift 2
  local ran problems=""
  ran=$(grep -c '^run' "$work/npm.log")
  [ "$ran" -eq "$runs" ] || problems+=" npm ran $ran times, not $runs;"
  grep -q overlap "$work/npm.log" && problems+=" two page builds ran at once;"
  for dir in "$@"; do
    grep -q 'index.html' "$work/$dir/pages/page_assets_table.cpp" && grep -q 'app.js' "$work/$dir/pages/page_assets_table.cpp" ||
      problems+=" $dir packed a part of the build;"
  done
  if [ -n "$problems" ]; then
    echo "FAIL $name:$problems"
    failed=1
  else
    echo "ok   $name"
  fi
  : >"$work/npm.log"
}

pack a
check first_build 1 a
pack b
check other_folder_takes_the_same_build 0 b
pack a
check nothing_changed 0 a

rm "$copy/pages/public/gf-teasers/berlin.jpg"
pack a
pack b
check source_removed 1 a b

touch "$copy/pages/src/main.ts"
pack a &
pack b &
wait
check both_folders_at_once 1 a b

# A sidecar build found in the cache after the first build (its notice older than the pages):
# the About screen's notice is the page build's, so the pages are built again.
mkdir "$work/ffmpeg"
touch -d 2020-01-01 "$work/ffmpeg/corvantis-ffmpeg" "$work/ffmpeg/build-info.txt" "$work/ffmpeg/notice.md"
pack a
pack b
check sidecar_found_later 1 a b

# The folders given two sidecars: built one, then the other, then the first again, each packs
# the pages built with its own sidecar's notice, never the other's.
mkdir "$work/ffmpeg-b"
echo 'the other sidecar' >"$work/ffmpeg-b/notice.md"
touch "$work/ffmpeg-b/corvantis-ffmpeg" "$work/ffmpeg-b/build-info.txt"
configure b ffmpeg-b
pack b
pack a
pack b
check two_sidecars 3 a b
for pair in a:ffmpeg b:ffmpeg-b; do
  dir=${pair%%:*}
  grep -q "sidecar-${pair#*:}.txt" "$work/$dir/pages/page_assets_table.cpp" || {
    echo "FAIL two_sidecars: $dir packed the pages of another sidecar"
    failed=1
  }
done

exit $failed
