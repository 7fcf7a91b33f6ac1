#!/usr/bin/env bash
# Page -> core -> page round trip of the `host` command as a script message (the page-side
# interface's path) beside a script message answered at once, and over the command scheme
# beside a bare custom-scheme fetch that does no work (a path the page table does not have),
# all in the same page and run.
# Usage: bench/bridge_roundtrip.sh [build dir] [calls]   (runs under Xvfb; prints median and p99)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/debug}
export BENCH_CALLS=${2:-3000}
exec tests/window/run-in-session.sh "$PWD/bench/bridge_roundtrip.inner.sh" "$PWD/$build/corvantis"
