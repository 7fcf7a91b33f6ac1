#!/usr/bin/env bash
# Operating-system and desktop headers stay inside the platform layer, src/platform/ and its
# base src/base/ (the file primitives and thread names core stands on): everything else is built on
# the platform layer's interfaces and the C++ standard library (with the libraries the program
# uses everywhere: Boost, {fmt}, nlohmann::json, OpenSSL, libcurl and the like), so the same
# code compiles for Linux and for Windows. Lists every include of a POSIX, Linux, GTK/WebKit
# family, X11 or Windows header found outside src/platform/ and fails when there is one.
set -euo pipefail
export LC_ALL=C
src=${1:?usage: os_headers_test.sh SOURCE_DIR}/src
[ -d "$src/platform" ] || { echo "FAIL: no $src/platform"; exit 1; }

posix='aio|cpio|dirent|dlfcn|fcntl|fmtmsg|fnmatch|ftw|glob|grp|iconv|langinfo|libgen|monetary|mqueue|ndbm|netdb|nl_types|poll|pthread|pwd|regex|sched|search|semaphore|spawn|strings|stropts|syslog|tar|termios|trace|ulimit|unistd|utime|utmpx|wordexp|execinfo|err|error|mntent|paths|pty|shadow|link|elf|byteswap|endian|malloc|alloca'
families='sys|arpa|net|netinet|linux|asm|asm-generic|bits|gnu|gtk|gdk|gdk-pixbuf|glib|gio|gobject|gmodule|webkit|webkit2|webkitgtk|jsc|JavaScriptCore|libsoup|libsecret|pango|cairo|atk|X11|xcb|dbus|libnotify|wayland|winrt'
windows='windows|winsock2?|ws2[a-z0-9]*|win[a-z0-9]*|sh[a-z]*api|shobjidl|shlobj|objbase|combaseapi|roapi|io|direct|process|bcrypt|dwmapi|wtsapi32|mmdeviceapi|mfapi|mfidl|dbt|intrin|tlhelp32|psapi|userenv|knownfolders|propkey|propvarutil|versionhelpers|wrl'
pattern="^[[:space:]]*#[[:space:]]*include[[:space:]]*<((((${posix})|glib|cairo|${windows})\.h)|((${families})/[^>]*))>"

found=$(cd "$src" && grep -rnE --include='*.cpp' --include='*.hpp' --include='*.h' --include='*.cc' "$pattern" . \
          | grep -v '^\./platform/\|^\./base/' || true)
if [ -n "$found" ]; then
  echo "FAIL: operating-system or desktop headers outside src/platform/ and src/base/ (use or add a platform interface):"
  echo "$found" | sed 's|^\./|  src/|'
  exit 1
fi
echo "ok: no operating-system or desktop header outside src/platform/ and src/base/"
