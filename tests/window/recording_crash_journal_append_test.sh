#!/usr/bin/env bash
# A client killed while it records, right after a journal append, loses nothing.
# The next launch's sweep sends exactly the bytes that were unsent, finalises the session once
# and removes the stretches, and storage holds each session's whole stream as the sidecar
# wrote it.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/recording.sh"

crash_point_test journal-append:60 app-append
