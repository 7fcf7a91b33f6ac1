#!/usr/bin/env bash
# The pages' relaunch while the page's writes wait for a slow disk (slow_disk.sh), then a logout's
# SIGTERM (or the loss of the display) while its exit waits: the end is the signal's (or the
# display's), said in the log, with every answer on disk, and the program is not started again
# in a session that is ending; nothing of it is left running.
set -euo pipefail
source "$(dirname "$0")/slow_disk_end.sh"

row relaunch+TERM
# Last: nothing can be shown once the X server is gone.
row relaunch+display
echo ok
