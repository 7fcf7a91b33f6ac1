#!/usr/bin/env bash
# A client killed while it records, right after the mark of its journal's rewrite is saved and
# before the rewritten journal replaces the old one, loses nothing: the next launch's sweep
# keeps the old journal and its offset, sends exactly the bytes that were unsent, finalises the
# session once and removes the stretches, and storage holds each session's whole stream as the
# sidecar wrote it. Nothing was damaged, so nothing in the log says otherwise.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/recording.sh"

# Parts of 16 KiB: the journal is rewritten once four parts of its head are cut, within
# seconds of recording rather than minutes.
part_bytes=16384
recording_services_start
recording_env
note_exits
crash_and_recover journal-marked:2 app-marked
expect_no_journal_damage_logged
expect_no_missing_commands
echo ok
