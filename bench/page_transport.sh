#!/usr/bin/env bash
# Runs bench/page_transport_bench.cpp under a private X server and session bus.
# Usage: bench/page_transport.sh [build dir]   (an optimised build: build/fast)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/fast}
sandbox=$(mktemp -d)
trap 'rm -rf "$sandbox"' EXIT
export HOME=$sandbox XDG_CACHE_HOME=$sandbox/cache XDG_DATA_HOME=$sandbox/data XDG_RUNTIME_DIR=$sandbox/run
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
bin=${BENCH_BIN:-$PWD/$build/bench/page_transport_bench}
exec xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- "$bin"
