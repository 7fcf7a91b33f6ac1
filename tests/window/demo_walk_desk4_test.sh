#!/usr/bin/env bash
# The walk of the demo (demo_walk_test.sh), through the desk of the picker's fourth olympiad:
# the desk and each of its sidebar entries, every enabled control on them pressed once but those
# the walk leaves alone, and no failure anywhere. Each olympiad's desk is walked by a test of
# its own, in a client of its own, so the walks run side by side.
set -euo pipefail
source "$(dirname "$0")/demo_walk.sh"

walk_start_signed_in
walk_desks 3 3
walk_done
