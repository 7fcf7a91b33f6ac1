#!/usr/bin/env bash
# A client killed while it sends a recording (a part stored but its ETag not yet saved; the
# ETag saved but not reported; the report answered but the part file not yet deleted; during
# the hand-in's finalize) loses nothing and sends nothing twice into the object: the next
# launch's sweep completes each session, and storage holds each whole stream.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/recording.sh"

recording_services_start
recording_env
note_exits
crash_and_recover part-put:2 app-put
crash_and_recover etag-saved:2 app-etag
crash_and_recover parts-reported:1 app-report
crash_and_recover finalize:1 app-finalize
echo ok
