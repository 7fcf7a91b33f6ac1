#!/usr/bin/env bash
# Builds the program's capture sidecar, "corvantis-ffmpeg": an LGPL FFmpeg made from Debian's
# own ffmpeg source package, with Debian's libopenh264 as its H.264 encoder, configured with
# only what the client's command lines use.
#
# The result is cached outside the clone, under
#   ${XDG_CACHE_HOME:-~/.cache}/corvantis/ffmpeg/<key>
# where the key is taken from the source version and the configure line, so a changed line
# builds anew and an unchanged one is reused by every clone on the machine. An entry is built
# in a temporary folder and renamed into place whole: a half-built entry never counts.
# "current" beside the entries points at the entry this script last made or found.
#
# Each entry holds:
#   corvantis-ffmpeg  the program
#   build-info.txt    what the build is: release, source checksum, configure line, files
#   notice.md         the FFmpeg notice the About screen shows, generated from the above and
#                     from what the program says about itself (remade when missing)
#
# Usage: build-ffmpeg.sh [--print-dir]
#   --print-dir  only print the entry's folder after making sure it exists
# Environment: CORVANTIS_FFMPEG_JOBS (default: the processor count).
set -euo pipefail

print_dir=0
[ "${1:-}" = "--print-dir" ] && print_dir=1

say() { [ $print_dir -eq 1 ] && echo "build-ffmpeg: $*" >&2 || echo "build-ffmpeg: $*"; }

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
# apt and dpkg are shared with whatever else runs on the machine: wait for their lock.
apt_get() { DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 "$@"; }

# What the configure line below needs, and nothing of ffmpeg's full build dependencies.
needs=(nasm pkg-config make dpkg-dev xz-utils gcc libc6-dev linux-libc-dev
       libopenh264-dev libxcb1-dev libxcb-shm0-dev libxcb-xfixes0-dev libxcb-shape0-dev)

missing=()
for p in "${needs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

# The source package comes from a deb-src entry matching the machine's own Debian entry.
sources_file=/etc/apt/sources.list.d/debian.sources
deb_src_file=/etc/apt/sources.list.d/corvantis-deb-src.sources
have_deb_src() {
  grep -Eqs '^[[:space:]]*Types:.*deb-src' /etc/apt/sources.list.d/*.sources ||
    grep -Eqs '^[[:space:]]*deb-src[[:space:]]' /etc/apt/sources.list /etc/apt/sources.list.d/*.list
}
refresh=0
if ! have_deb_src; then
  if [ -f "$sources_file" ]; then
    say "adding a deb-src entry matching $sources_file"
    sed -E 's/^Types:[[:space:]]*deb[[:space:]]*$/Types: deb-src/' "$sources_file" | $sudo tee "$deb_src_file" >/dev/null
  elif [ -f /etc/apt/sources.list ] && grep -Eq '^[[:space:]]*deb[[:space:]]' /etc/apt/sources.list; then
    say "adding deb-src lines matching /etc/apt/sources.list"
    grep -E '^[[:space:]]*deb[[:space:]]' /etc/apt/sources.list | sed -E 's/^([[:space:]]*)deb /\1deb-src /' |
      $sudo tee /etc/apt/sources.list.d/corvantis-deb-src.list >/dev/null
  else
    echo "build-ffmpeg: no Debian package source entry to match a deb-src entry to" >&2
    exit 1
  fi
  refresh=1
fi

source_version() {
  apt-cache showsrc --only-source ffmpeg 2>/dev/null | awk '/^Version:/ {print $2}' |
    while read -r v; do echo "$v"; done | sort -V | tail -n 1
}
version=""
[ $refresh -eq 0 ] && version="$(source_version)"
if [ -n "${missing[*]}" ] || [ -z "$version" ]; then
  say "installing ${missing[*]:-nothing; reading the package lists}"
  apt_get update -qq
  [ ${#missing[@]} -gt 0 ] && apt_get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  version="$(source_version)"
fi
if [ -z "$version" ]; then
  echo "build-ffmpeg: apt knows no ffmpeg source package" >&2
  exit 1
fi

# Only what the client's command lines use: the X11 screen (xcbgrab), V4L2 cameras and the
# lavfi test source as inputs; raw, wrapped and MJPEG pictures in; H.264 through libopenh264
# and JPEG stills out; fragmented MP4, image files and the null output; pipes and files.
# No GPL and no non-free part: the default licence of this configuration is the LGPL.
configure_line=(
  --disable-autodetect --disable-everything
  --disable-doc --disable-debug --disable-ffplay --disable-ffprobe --disable-network
  --enable-libopenh264
  --enable-libxcb --enable-libxcb-shm --enable-libxcb-xfixes --enable-libxcb-shape
  --enable-indev=xcbgrab,v4l2,lavfi
  --enable-decoder=rawvideo,wrapped_avframe,mjpeg
  --enable-encoder=libopenh264,mjpeg,wrapped_avframe
  --enable-filter=fps,scale,format,null,testsrc2,realtime
  --enable-muxer=mp4,image2,null
  --enable-protocol=pipe,file
)
script_rev=1
key="$(printf '%s\n' "$script_rev" "$version" "${configure_line[*]}" | sha256sum | cut -c1-16)"
cache_root="${XDG_CACHE_HOME:-$HOME/.cache}/corvantis/ffmpeg"
entry="$cache_root/$key"

if [ ! -x "$entry/corvantis-ffmpeg" ] || [ ! -f "$entry/build-info.txt" ]; then
  mkdir -p "$cache_root"
  work="$(mktemp -d "$cache_root/.build.XXXXXX")"
  trap 'rm -rf "$work"' EXIT
  say "building ffmpeg $version (entry $key) in $work"
  (
    cd "$work"
    apt-get source --download-only -qq "ffmpeg=$version" >/dev/null 2>apt-source.log ||
      { cat apt-source.log >&2; exit 1; }
    dsc="$(ls ffmpeg_*.dsc | head -n 1)"
    dpkg-source --no-check -x "$dsc" src >/dev/null
    orig="$(ls ffmpeg_*.orig.tar.* | head -n 1)"
    sha256sum "$orig" | cut -d' ' -f1 >orig.sha256
    cd src
    ./configure "${configure_line[@]}" >../configure.log 2>&1 || { tail -n 30 ../configure.log >&2; exit 1; }
    make -j"${CORVANTIS_FFMPEG_JOBS:-$(nproc)}" ffmpeg >../make.log 2>&1 || { tail -n 40 ../make.log >&2; exit 1; }
  )
  mkdir "$work/entry"
  install -m 0755 "$work/src/ffmpeg" "$work/entry/corvantis-ffmpeg"
  strip "$work/entry/corvantis-ffmpeg" 2>/dev/null || true
  {
    echo "release: FFmpeg $version (Debian source package ffmpeg)"
    echo "source: $(ls "$work"/ffmpeg_*.orig.tar.* | head -n 1 | xargs -n1 basename) sha256 $(cat "$work/orig.sha256")"
    echo "licence: $(grep -E '^License:' "$work/configure.log" | head -n 1 | sed 's/^License:[[:space:]]*//')"
    echo "configuration: ${configure_line[*]}"
    echo "openh264: $(dpkg-query -W -f='${Version}' libopenh264-dev)"
    echo "files: corvantis-ffmpeg"
  } >"$work/entry/build-info.txt"
  # A rename is whole or not at all; another build that finished first wins.
  mv -T "$work/entry" "$entry" 2>/dev/null || true
  rm -rf "$work"
  trap - EXIT
  say "built $entry/corvantis-ffmpeg"
fi
# The notice: only what this build made and what its files say about themselves.
notice_rev=1
if [ ! -f "$entry/notice.md" ] || ! grep -q "^<!-- notice $notice_rev -->" "$entry/notice.md"; then
  info() { grep -E "^$1: " "$entry/build-info.txt" | head -n 1 | sed -E "s/^$1: //"; }
  program="$entry/corvantis-ffmpeg"
  h264_version="$(info openh264)"
  # OpenH264's source archive as Debian's signed source index lists it for that release.
  h264_source="$(apt-cache showsrc --only-source openh264 2>/dev/null | awk -v v="$h264_version" '
    /^Version:/ { take = ($2 == v) } take && /^Checksums-Sha256:/ { sums = 1; next }
    sums && /^ / { if ($3 ~ /orig\.tar/) { print $3 " sha256 " $1; exit } next } { sums = 0 }')"
  h264_copyright=/usr/share/doc/libopenh264-7/copyright
  {
    echo "<!-- notice $notice_rev -->"
    echo "# FFmpeg notice"
    echo
    echo "Corvantis records exams with FFmpeg, run as a separate program (the sidecar, corvantis-ffmpeg) next to the app. The sidecar is an LGPL 2.1 build of FFmpeg made from Debian's ffmpeg source package: it is configured without any GPL or non-free component, and it links Debian's OpenH264 library as its H.264 encoder. This notice was generated by the build that made the sidecar."
    echo
    echo "## Source"
    echo
    echo "- Release: $(info release)"
    echo "- Archive: $(info source)"
    echo "- Licence: $(info licence)"
    echo
    echo "### OpenH264, the H.264 encoder library (linked)"
    echo
    echo "- Release: OpenH264 $h264_version (Debian package libopenh264-7)"
    echo "- Archive: ${h264_source:-not listed in the source index of the build host}"
    echo "- Licence: BSD 2-Clause (the whole copyright file is below)"
    echo
    echo "## Shipped files, and what each one says about itself"
    echo
    echo "### corvantis-ffmpeg"
    echo
    echo "- Platform: Linux $(uname -m)"
    echo "- Size: $(stat -c %s "$program") bytes"
    if version_text="$("$program" -hide_banner -version 2>/dev/null)"; then
      echo "- Configuration: $(printf '%s\n' "$version_text" | sed -n 's/^[[:space:]]*configuration:[[:space:]]*//p' | head -n 1)"
      echo "- Its own licence statement:"
      echo
      "$program" -hide_banner -L 2>/dev/null | sed -n '1,/^$/p' | sed -e '/^$/d' -e 's/^/    /'
    else
      echo "- It could not be run on the build host, so it says nothing about itself here."
    fi
    echo
    echo "- Imported system libraries: $(readelf -d "$program" 2>/dev/null | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | paste -sd, - | sed 's/,/, /g')"
    echo
    echo "## Licence texts"
    echo
    echo "### OpenH264 (Debian's copyright file of libopenh264-7)"
    echo
    if [ -f "$h264_copyright" ]; then cat "$h264_copyright"; else echo "(the copyright file was not installed on the build host)"; fi
  } >"$entry/notice.md.tmp"
  mv "$entry/notice.md.tmp" "$entry/notice.md"
fi

ln -sfn "$key" "$cache_root/current.tmp" && mv -T "$cache_root/current.tmp" "$cache_root/current"

[ $print_dir -eq 1 ] && echo "$entry"
exit 0
