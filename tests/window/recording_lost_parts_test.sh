#!/usr/bin/env bash
# The camera stretch's parts folder removed while the camera records, in the real client (a
# cleaning tool, a student freeing space), twice:
# - first with every part it cut already in storage: the folder is made again, nothing was lost,
#   and the camera's parts go on reaching storage in the same session;
# - then with parts waiting on disk while storage refuses them: they went with the folder, so
#   the camera's stretch ends before the first of them, its slot stops with the lost-recording
#   sentence, and the camera records on by itself in a new session;
# - at the hand-in the first session is finalised `completed` with what storage held of it, its
#   `dropped` counting the parts from the first lost one to where the stretch ended; the new
#   session holds its whole stream, as does the screen's.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/recording.sh"
need_sidecar

app=app-parts-gone
part_bytes=16384
camera_recording_started "$app"
manifest=$(find "$XDG_DATA_HOME" -path "*/Recording/$app/*/$first/manifest.json" | head -n 1)
[ -n "$manifest" ] || fail "no stretch on disk for $first"
stretch=$(dirname "$manifest")
# Gone at once, as one rename: removing it file by file races the client's own writes into it.
remove_parts() {
  mv "$stretch/parts" "$SANDBOX/removed-parts"
  rm -rf "$SANDBOX/removed-parts"
}

# 1. Nothing waiting to be sent: the camera's stream is held (its tee stopped, so the client
# takes no bytes) until every part cut from what the journal took is in storage.
tee_pid=$(pgrep -xf "tee -a $streams/$first.bin" || true)
[ -n "$tee_pid" ] || fail "the tee of the camera's stream is not found"
kill -STOP "$tee_pid"
trap 'kill -CONT "$tee_pid" 2>/dev/null || true; wd_stop; services_stop' EXIT
appended=$streams/$first.appended
still_for_half_a_second() {
  local size
  size=$(stat -c %s "$appended")
  sleep 0.5
  [ "$(stat -c %s "$appended")" = "$size" ]
}
all_sent() { jq -e '(.parts | length) > 0 and all(.parts[]; .etag != null)' "$manifest" >/dev/null 2>&1; }
wait_for "still_for_half_a_second && all_sent" 10 || fail "the camera's parts were not all sent: $(cat "$manifest")"
remove_parts
kill -CONT "$tee_pid"
wait_for_log "$first: the stretch's parts folder" 30
grep -F "$first: the stretch's parts folder" "$log_file" | grep -qF "no part waiting to be sent went with it" ||
  fail "the removed parts folder was not logged as losing nothing: $(grep -F "$first" "$log_file" | tail -n 5)"
stored=$(parts_stored "$key")
wait_for "[ \"\$(parts_stored '$key')\" -ge $((stored + 2)) ]" 30 ||
  fail "no more parts of the camera reached storage once its parts folder was made again: $(cat "$manifest")"
expect_eq "$(slot_state cam-1)" recording "the camera's slot after a removal that lost nothing"

# 2. Parts waiting: storage refuses the camera's parts, which pile up on disk, and the folder
# goes with them.
storage() { fake POST /__fake/storage -H 'Content-Type: application/json' --data-binary "$1" >/dev/null; }
storage "$(jq -nc --arg k "$key" '{faults: [{method: "PUT", key: $k, status: 503, code: "SlowDown", times: 100000}]}')"
unsent() { jq -r '[.parts[] | select(.etag == null) | .n] | sort | .[]' "$manifest"; }
refused() { jq -r '[.parts[] | select(.etag == null and .attempts > 0) | .n] | min // empty' "$manifest"; }
wait_for "[ \"\$(unsent | wc -l)\" -ge 3 ] && [ -n \"\$(refused)\" ]" 30 || fail "the camera's parts did not wait on disk: $(cat "$manifest")"
# Storage takes none of them now, so the first part not sent is the first one lost.
hole=$(unsent | head -n 1)
remove_parts
storage '{"clearFaults": true}'

# The camera's slot stops, says why, and records again in a new session.
camera_records_again "$app"
hand_in_after_loss "$app"
ends_at_hole "$first" "$hole"
expect_whole_streams "$app" 3 "cam-1 screen"
finalized=$(app_sessions "$app" | jq -c --arg f "$first" '.[] | select(.sessionId == $f) | .finalized')
jq -e '.status == "completed"' <<<"$finalized" >/dev/null || fail "$first: not finalised with what storage holds: $finalized"
expect_eq "$(jq .parts <<<"$finalized")" "$((hole - 1))" "$first: the parts before the first lost one"
expect_eq "$(jq .dropped <<<"$finalized")" "$(((taken + part_bytes - 1) / part_bytes - (hole - 1)))" \
  "$first: the parts dropped from the first lost one to the stretch's end"
if grep -F "$first" "$log_file" | grep -F "until they can be"; then
  fail "$first: logged as waiting on this computer, though its parts folder was made again"
fi
echo "$first: parts folder removed twice; $((hole - 1)) part(s) kept, $(jq .dropped <<<"$finalized") dropped; $second recorded on"
expect_no_missing_commands
echo ok
