#!/usr/bin/env bash
# A computer with two cameras: the set-up binds the first to the camera slot, the student
# chooses the second from the list, and one press of "Start recording" goes on to the rules.
# What reaches the fake's storage for the camera is the second camera's grey picture, not the
# first's coloured one.
set -euo pipefail
source "$(dirname "$0")/demo_exam.sh"
source "$(dirname "$0")/exam_room.sh"
export CORVANTIS_TEST_CAMERA=2
second=corvantis-test-camera-2
device_of() { wd_invoke recording_state '{}' | jq -r --arg s "$1" '.ok.slots[] | select(.id == $s) | .deviceId // empty'; }

to_the_camera_step
# The cards show while the preparation still measures; the camera list is held until it ends.
wait_for "wd_invoke recording_state '{}' | jq -e '.ok.tier != null' >/dev/null" 60 || fail "the preparation did not end: $(wd_invoke recording_state '{}')"
expect_eq "$(device_of cam-1)" corvantis-test-camera "the camera slot's first camera"
wait_for "exam_js 'const s = document.querySelector(\"[data-slot=\\\"cam-1\\\"] select\");
  return !!s && !s.disabled && !!s.querySelector(\"option[value=\\\"$second\\\"]\")' | jq -e .ok >/dev/null" 30 \
  || fail "the camera list offers no second camera: $(exam_text)"
exam_js "const s = document.querySelector('[data-slot=\"cam-1\"] select'); s.value = '$second';
  s.dispatchEvent(new Event('change', {bubbles: true})); return true" >/dev/null
wait_for "[ \"\$(device_of cam-1)\" = $second ]" 30 || fail "the choice did not reach the engine: $(wd_invoke recording_state '{}')"
click_when "Looks right" '[data-slot="cam-1"] button'
start_recording_once
expect_eq "$(device_of cam-1)" "$second" "the camera slot's camera after the start"
wait_for "[ \"\$(slot_state screen)\" = recording ] && [ \"\$(slot_state cam-1)\" = recording ]" 30 \
  || fail "the sources do not record: $(wd_invoke recording_state '{}')"

# A few parts in, the recording is handed in and finalised; the camera's object is then read.
camera_session() { fake GET /__fake/uploads | jq -c --arg a "$app" '[.recordingSessions[] | select(.applicationId == $a and .slot == "cam-1")]'; }
wait_for "[ \"\$(parts_stored \"\$(camera_session | jq -r '.[0].key')\")\" -ge 2 ]" 60 || fail "no parts of the camera: $(camera_session)"
wd_invoke recording_finish '{kind: "hand-in"}' >/dev/null
all_final() { fake GET /__fake/uploads | jq -e --arg a "$app" '[.recordingSessions[] | select(.applicationId == $a)] | length >= 2 and all(.finalized != null)' >/dev/null; }
wait_for all_final 90 || fail "the sessions were not finalised: $(fake GET /__fake/uploads)"
for key in $(camera_session | jq -r '.[].key'); do
  fake GET "/__fake/storage/object?key=$(jq -rn --arg k "$key" '$k | @uri')" -o "$SANDBOX/camera.mp4" || fail "no object for $key"
  # Saturation of the first frame: 0 for the grey pattern, far above it for the coloured one.
  saturation=$(ffmpeg -v error -i "$SANDBOX/camera.mp4" -vf "signalstats,metadata=print:key=lavfi.signalstats.SATAVG:file=-" \
    -frames:v 1 -f null - | sed -n 's/^lavfi.signalstats.SATAVG=//p')
  [ -n "$saturation" ] || fail "$key holds no picture ($(stat -c %s "$SANDBOX/camera.mp4") bytes)"
  awk -v s="$saturation" 'BEGIN { exit !(s < 5) }' || fail "$key is not the second camera's recording: saturation $saturation"
done
echo ok
