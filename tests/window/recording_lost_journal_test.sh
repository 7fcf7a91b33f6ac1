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
[ -x "$build_dir/corvantis-ffmpeg" ] || fail "no capture sidecar beside the program (scripts/setup builds it)"

part_bytes=16384
lost_text="This source stopped because part of its recording was lost before it could be sent. It starts again on its own."
recording_services_start
recording_env
wd_start
sign_in_and_enter
wd_js 'window.__events = []; window.__corvantis.listen("recording:event", e => window.__events.push(e.payload)); return true' >/dev/null
prepare_and_start app-wal

cam=$(app_sessions app-wal | jq -c '.[] | select(.slot == "cam-1")')
first=$(jq -r .sessionId <<<"$cam")
key=$(jq -r .key <<<"$cam")
manifest=$(find "$XDG_DATA_HOME" -path "*/Recording/app-wal/*/$first/manifest.json" | head -n 1)
[ -n "$manifest" ] || fail "no stretch on disk for $first"
journal=$(dirname "$manifest")/wal.bin
journal_bytes() { stat -c %s "$journal" 2>/dev/null || echo 0; }
wait_for "[ \"\$(parts_stored '$key')\" -ge 2 ]" 60 || fail "no parts of the camera reached the storage"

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
newer() { app_sessions app-wal | jq -r --arg f "$first" '[.[] | select(.slot == "cam-1" and .sessionId != $f)] | .[0].sessionId // empty'; }
wait_for "[ -n \"\$(newer)\" ]" 60 || fail "the camera did not record again in a new session: $(app_sessions app-wal) $(wd_invoke recording_state '{}')"
second=$(newer)
taken=$(stat -c %s "$streams/$first.appended")
wait_for "[ \"\$(slot_state cam-1)\" = recording ]" 60 || fail "the camera did not record again: $(wd_invoke recording_state '{}')"
wait_for "[ \"\$(parts_stored \"\$(app_sessions app-wal | jq -r --arg s '$second' '.[] | select(.sessionId == \$s) | .key')\")\" -ge 4 ]" 60 ||
  fail "no parts of the new session $second reached the storage"
events=$(wd_js 'return window.__events')
jq -e --arg t "$lost_text" 'any(.[]; .action == "Recording slot disconnected" and .details.slot == "cam-1" and .details.reason == $t)' \
  <<<"$events" >/dev/null || fail "the camera's stop was not announced: $events"
jq -e 'any(.[]; .action == "Recording slot reconnected" and .details.slot == "cam-1")' <<<"$events" >/dev/null ||
  fail "the camera's new start was not announced: $events"

finished=$(wd_invoke recording_finish '{kind: "hand-in"}')
jq -e '.ok | keys == ["cam-1", "screen"] and all(.[]; .status == "completed" and .dropped == 0)' <<<"$finished" >/dev/null ||
  fail "recording_finish: $finished"
wait_for "[ -z \"\$(stretches_on_disk app-wal)\" ]" 90 || fail "still on disk: $(stretches_on_disk app-wal)"
expect_eq "$(stat -c %s "$streams/$first.appended")" "$taken" "the bytes the damaged stretch took after the new one opened"
ends_at_loss "$first"
expect_whole_streams app-wal 3 "cam-1 screen"
finalized=$(app_sessions app-wal | jq -c --arg f "$first" '.[] | select(.sessionId == $f) | .finalized')
jq -e '.dropped >= 1' <<<"$finalized" >/dev/null || fail "$first: the loss was not counted: $finalized"
echo "$first: $(stat -c %s "$SANDBOX/$first.stored") of the $taken bytes its journal took kept, $(jq .dropped <<<"$finalized") part(s) dropped; $second recorded on"
expect_no_missing_commands
echo ok
