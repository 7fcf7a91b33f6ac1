#!/usr/bin/env bash
# Runs a test program under a private X server (1600 x 1000, 24 bits), for tests that capture
# a real screen.
# Usage: run-under-xvfb.sh <test binary> [gtest arguments…]
set -euo pipefail
export ASAN_OPTIONS=detect_leaks=0
exec xvfb-run -a -s "-screen 0 1600x1000x24" "$@"
