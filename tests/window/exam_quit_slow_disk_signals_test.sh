#!/usr/bin/env bash
# The signals a logout, a shutdown or a closed terminal send while the page's writes still wait
# for a slow disk (slow_disk.sh): all forty answers are on disk, whole, the end is the signal's,
# and the log says so.
set -euo pipefail
source "$(dirname "$0")/slow_disk_end.sh"

row TERM
row HUP
echo ok
