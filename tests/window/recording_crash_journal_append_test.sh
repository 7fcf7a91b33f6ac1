#!/usr/bin/env bash
# A client killed while it records, right after a journal append, loses nothing.
# The next launch's sweep sends exactly the bytes that were unsent, finalises the session once
# and removes the stretches, and storage holds each session's whole stream as the sidecar
# wrote it.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/recording.sh"

# Parts of 16 KiB: by the 20th append (some 15 s of recording) both sources have sent parts
# and still hold unsent bytes, as 64 KiB parts had only by the 60th.
part_bytes=16384
crash_point_test journal-append:20 app-append
