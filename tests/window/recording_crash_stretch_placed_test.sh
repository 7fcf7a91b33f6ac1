#!/usr/bin/env bash
# A client killed while the disk still flushes its slots' first manifests (a slow disk holds a
# flush for hundreds of ms, the first seconds of a start): each manifest is already in place
# under its name, so the next launch's sweep still finds and finalises every session the
# service opened.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/recording.sh"

# Killed once both slots' first manifests are in place: the screen's and the camera's.
opened_sessions_crash_test stretch-placed:2 app-placed
