#!/usr/bin/env bash
# The camera's journal cut short from outside while the camera records, in the real client,
# by a single byte:
# - nothing more is appended to it: the camera's stretch ends where the journal still held
#   the stream, its slot stops "recording" and says why, and the camera records on by itself
#   in a new session ("Recording slot disconnected", then "Recording slot reconnected");
# - at the hand-in storage holds, for the damaged session, the start of the stream the sidecar
#   wrote, short of what the journal took and with no later byte spliced in, and its `dropped`
#   counts the loss; the new session holds its whole stream, as does the screen's.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/recording.sh"
need_sidecar

part_bytes=16384
camera_recording_started app-wal
manifest=$(find "$XDG_DATA_HOME" -path "*/Recording/app-wal/*/$first/manifest.json" | head -n 1)
[ -n "$manifest" ] || fail "no stretch on disk for $first"
journal=$(dirname "$manifest")/wal.bin
journal_bytes() { stat -c %s "$journal" 2>/dev/null || echo 0; }

# One byte off the journal's end. A cut that came just as a rewrite replaced the journal
# shortened the file it replaced, which nothing reads any more: the journal is cut again.
loss_logged() { grep -F "$first: the journal" "$log_file" | grep -qF "appended to it while it recorded"; }
for _ in 1 2 3 4 5; do
  wait_for "[ \"\$(journal_bytes)\" -ge 1 ]" 30 || fail "the camera's journal stayed empty"
  truncate -s -1 "$journal"
  wait_for loss_logged 10 && break
done
loss_logged || fail "the journal cut short was not logged: $(grep -F "$first" "$log_file" | tail -n 5)"

# The camera's slot stops, says why, and records again in a new session.
camera_records_again app-wal
hand_in_after_loss app-wal
ends_at_loss "$first"
expect_whole_streams app-wal 3 "cam-1 screen"
finalized=$(app_sessions app-wal | jq -c --arg f "$first" '.[] | select(.sessionId == $f) | .finalized')
jq -e '.dropped >= 1' <<<"$finalized" >/dev/null || fail "$first: the loss was not counted: $finalized"
echo "$first: $(stat -c %s "$SANDBOX/$first.stored") of the $taken bytes its journal took kept, $(jq .dropped <<<"$finalized") part(s) dropped; $second recorded on"
expect_no_missing_commands
echo ok
