#!/usr/bin/env bash
# The recording engine in the real client, with the capture sidecar beside it recording the
# Xvfb screen and the local fake as the recording service and its object storage:
# - set-up made the engine: `recording_state` answers a snapshot;
# - `recording_prepare` emits its two "recording:state" events and answers the slots;
# - `recording_start` brings the screen to "recording"; the storage receives the parts the
#   sidecar's stream was cut into, each the size the service asked for, and the journal on
#   disk holds the rest;
# - a heartbeat names the open session;
# - a boot, a sign-in and the exam set-up leave no "Command … not found" line in the log.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/recording.sh"
need_sidecar

# Parts of 16 KiB, which the screen fills in seconds; the engine's pauses, its heartbeat's
# interval among them, run five times faster (the bounds on real capture work do not).
part_bytes=16384
recording_services_start
export CORVANTIS_TEST_ENGINE_PACE=5
base=/api/file/recording/v1
requests_to() { fake GET /__fake/requests | jq --arg m "$1" --arg p "$2" '[.[] | select(.method == $m and .path == $p)]'; }

wd_start
wait_for "wd_js 'return location.hash' | grep -qE '#/(permissions|signin)'" 30 || fail "the boot chose no screen"

# Set-up made the engine: a snapshot, not "not running".
state=$(wd_invoke recording_state '{}')
jq -e '.ok.slots == [] and .ok.running == false' <<<"$state" >/dev/null || fail "recording_state: $state"

sign_in_and_enter

# The preparation and its events.
wd_js 'window.__states = []; window.__corvantis.listen("recording:state", e => window.__states.push(e.payload)); return true' >/dev/null
prepared=$(wd_invoke recording_prepare '{applicationId: "app-w", organization: "fonmarra", cameraCount: 1}')
jq -e '.ok.applicationId == "app-w" and ([.ok.slots[].id] == ["cam-1", "screen"])' <<<"$prepared" >/dev/null \
  || fail "recording_prepare: $prepared"
jq -e '.ok.slots[] | select(.id == "screen") | .state.state == "idle"' <<<"$prepared" >/dev/null \
  || fail "the screen cannot be recorded here: $prepared"
wait_for "wd_js 'return window.__states.length' | grep -qE '^[2-9]'" 10 || fail "prepare emitted $(wd_js 'return window.__states.length') states"

# No camera on this machine: the camera slot is skipped and the screen starts alone.
wd_invoke recording_skip '{slot: "cam-1"}' | jq -e 'has("ok")' >/dev/null || fail "could not skip the camera"
started=$(wd_invoke recording_start '{}')
jq -e '.ok.running == true' <<<"$started" >/dev/null || fail "recording_start: $started"
wait_for "[ \"\$(slot_state screen)\" = recording ]" 30 || fail "the screen did not record: $(wd_invoke recording_state '{}')"

# At least two parts reach the storage, each of the agreed size.
session=$(fake GET /__fake/uploads | jq -c '.recordingSessions[] | select(.applicationId == "app-w")')
key=$(jq -r .key <<<"$session")
wait_for "[ \"\$(parts_stored '$key')\" -ge 2 ]" 60 || fail "no parts reached the storage"
sizes=$(fake GET /__fake/storage/requests |
  jq -c --arg k "$key" '[.[] | select(.method == "PUT" and .key == $k and .status == 200) | .bytes] | unique')
expect_eq "$sizes" "[$part_bytes]" "the parts' sizes"
starts=$(requests_to POST $base/session/start)
jq -e 'length == 1 and (.[0].body | fromjson | .slot == "screen" and .sourceKind == "screen" and .mimeType == "video/mp4")' \
  <<<"$starts" >/dev/null || fail "the session start: $starts"

# The journal on disk: its manifest counts the parts cut.
session_id=$(jq -r .sessionId <<<"$session")
manifest=$(stretches_on_disk app-w | head -n 1)
[ -f "$manifest" ] || fail "no stretch on disk"
jq -e --arg s "$session_id" --argjson b "$part_bytes" '.sessionId == $s and .partTargetBytes == $b and (.parts | length) >= 2' \
  "$manifest" >/dev/null || fail "the manifest: $(cat "$manifest")"

# A heartbeat with the open session (30 s after the start at the usual pace, 6 s here).
wait_for "[ \"\$(requests_to POST $base/session/heartbeat | jq length)\" -ge 1 ]" 45 || fail "no heartbeat"
requests_to POST $base/session/heartbeat |
  jq -e --arg s "$session_id" '.[0].body | fromjson | .sessionIds == [$s] and .telemetry.source == "desktop"' >/dev/null \
  || fail "the heartbeat: $(requests_to POST $base/session/heartbeat | jq -c '.[0].body')"

expect_no_missing_commands
echo ok
