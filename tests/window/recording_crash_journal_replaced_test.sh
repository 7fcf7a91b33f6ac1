#!/usr/bin/env bash
# A client killed while it records, right after the rewritten journal replaced the old one and
# before its record of appends started again, loses nothing: the next launch's sweep reads the
# new journal from its start, sends exactly the bytes that were unsent, finalises the session
# once and removes the stretches, and storage holds each session's whole stream as the sidecar
# wrote it. Nothing was damaged, so nothing in the log says the record of appends does not read
# or that bytes were lost.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/recording.sh"

# Parts of 16 KiB: the journal is rewritten once four parts of its head are cut, within
# seconds of recording rather than minutes.
part_bytes=16384
recording_services_start
recording_env
note_exits
crash_and_recover journal-replaced:2 app-replaced
expect_no_journal_damage_logged
expect_no_missing_commands
echo ok
