#!/usr/bin/env bash
# Start-up (exec to the first loaded page) and idle memory (PSS of the program and its web
# processes, from /proc/<pid>/smaps_rollup) of the client beside a bare WebKitGTK window
# loading the same packaged pages (bench/bare_window.cpp), in alternating rounds of one run
# under a private X server, window manager and session bus, with the fake services and a
# keyring up as for the window tests. Prints the medians and the ratios; the bar is 1.1x.
# Usage: bench/startup.sh [build dir, default build/fast] [rounds, default 11]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/fast}
export BENCH_ROUNDS=${2:-11} BENCH_PAGES=$PWD/pages/dist
[ -f "$BENCH_PAGES/index.html" ] || { echo "build the pages first: (cd pages && npm run build)" >&2; exit 1; }
exec tests/window/run-in-session.sh "$PWD/bench/startup.inner.sh" "$PWD/$build/corvantis"
