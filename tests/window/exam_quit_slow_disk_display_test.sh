#!/usr/bin/env bash
# The X server going away while the page's writes still wait for a slow disk (slow_disk.sh): the
# wait goes on without windows, all forty answers are on disk, whole, and the log says the end
# was the display's loss. Alone in its session: nothing can be shown once the X server is gone.
set -euo pipefail
source "$(dirname "$0")/slow_disk_end.sh"

row display
echo ok
