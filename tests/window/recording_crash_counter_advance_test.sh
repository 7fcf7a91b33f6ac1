#!/usr/bin/env bash
# A client killed while it records, during a frame-counter step, loses nothing.
# The next launch's sweep sends exactly the bytes that were unsent, finalises the session once
# and removes the stretches, and storage holds each session's whole stream as the sidecar
# wrote it.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/recording.sh"

# The counter advances with each bundle of 12 stills: a still a second brings the first within
# seconds instead of a minute.
export CORVANTIS_TEST_STILLS_EVERY=1
crash_point_test counter-advance:1 app-counter
