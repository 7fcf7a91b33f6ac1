#!/usr/bin/env bash
# A client killed while it sends a recording, with the ETag saved but not reported, loses nothing
# and sends nothing twice into the object.
# The next launch's sweep sends exactly the bytes that were unsent, finalises the session once
# and removes the stretches, and storage holds each session's whole stream as the sidecar
# wrote it.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/recording.sh"

crash_point_test etag-saved:2 app-etag
