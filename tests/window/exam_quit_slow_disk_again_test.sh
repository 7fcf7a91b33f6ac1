#!/usr/bin/env bash
# Ends past the guards that come again while the exit waits for a slow disk (slow_disk.sh): the
# signals a session manager sends again and a student's Ctrl-C, then a signal followed by the
# loss of the display. The wait goes on (without windows once the display has gone), all forty
# answers are on disk, and the end is the first signal's, as the log says.
set -euo pipefail
source "$(dirname "$0")/slow_disk_end.sh"

row TERM+TERM+INT
# Last: nothing can be shown once the X server is gone.
row TERM+display
echo ok
