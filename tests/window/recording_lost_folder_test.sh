#!/usr/bin/env bash
# The camera stretch's whole folder removed while the camera records, in the real client (a
# cleaning tool, a student freeing space):
# - the camera's stretch ends there: its slot stops with the lost-recording sentence, not the
#   disk-space one, and the camera records on by itself in a new session ("Recording slot
#   disconnected", then "Recording slot reconnected");
# - at the hand-in the removed stretch is finalised `completed` with what storage held of it,
#   the rest counted in `dropped`, and the new session holds its whole stream, as does the
#   screen's; nothing is said to wait on this computer for the stretch that went.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/recording.sh"
need_sidecar

part_bytes=16384
camera_recording_started app-gone
manifest=$(find "$XDG_DATA_HOME" -path "*/Recording/app-gone/*/$first/manifest.json" | head -n 1)
[ -n "$manifest" ] || fail "no stretch on disk for $first"
# Gone at once, as one rename: removing it file by file races the client's own writes into it.
mv "$(dirname "$manifest")" "$SANDBOX/removed-stretch"
rm -rf "$SANDBOX/removed-stretch"
wait_for_log "$first: the journal" 30
grep -F "$first: the journal" "$log_file" | grep -qF "went with the stretch's folder" ||
  fail "the removed folder was not logged as such: $(grep -F "$first" "$log_file" | tail -n 5)"

# The camera's slot stops, says why, and records again in a new session.
camera_records_again app-gone
hand_in_after_loss app-gone
ends_at_loss "$first"
expect_whole_streams app-gone 3 "cam-1 screen"
finalized=$(app_sessions app-gone | jq -c --arg f "$first" '.[] | select(.sessionId == $f) | .finalized')
jq -e '.status == "completed" and .dropped >= 1' <<<"$finalized" >/dev/null ||
  fail "$first: not finalised with what storage holds and the loss counted: $finalized"
if grep -F "$first" "$log_file" | grep -F "until they can be"; then
  fail "$first: logged as waiting on this computer, though its folder is gone"
fi
echo "$first: $(stat -c %s "$SANDBOX/$first.stored") of the $taken bytes its journal took kept, $(jq .dropped <<<"$finalized") part(s) dropped; $second recorded on"
expect_no_missing_commands
echo ok
