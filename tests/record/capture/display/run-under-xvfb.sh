#!/usr/bin/env bash
# Runs a test program under a private X server (1600 x 1000, 24 bits), for tests that capture
# a real screen.
# Usage: run-under-xvfb.sh <test binary> [gtest arguments…]
set -euo pipefail
export ASAN_OPTIONS=detect_leaks=0
source "$(dirname "$0")/../../../xserver.sh"
trap stop_xserver EXIT
start_xserver -screen 0 1600x1000x24
status=0
"$@" || status=$?
exit "$status"
