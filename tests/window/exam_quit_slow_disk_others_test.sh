#!/usr/bin/env bash
# A signal while the last of the page's writes on a slow disk (slow_disk.sh) are drafts and the
# survey marker queued after the answers: they outlast the answers and are waited for too. And
# a thousand SIGHUPs at once while the exit waits: the end is still the first signal's, whole.
set -euo pipefail
source "$(dirname "$0")/slow_disk_end.sh"

row TERM others
row TERM+flood
echo ok
