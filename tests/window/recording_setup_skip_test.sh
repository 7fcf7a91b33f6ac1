#!/usr/bin/env bash
# A computer without a camera: the set-up says so and offers to skip it; once it is skipped,
# one press of "Start recording" records the screen alone and goes on to the rules, and the
# camera stays skipped through the start.
set -euo pipefail
source "$(dirname "$0")/demo_exam.sh"
source "$(dirname "$0")/exam_room.sh"
# No camera is listed: not even the test build's synthetic one.
unset CORVANTIS_TEST_CAMERA

to_the_camera_step
wait_for "exam_text | grep -qF 'This machine has no camera.'" 30 || fail "the camera card: $(exam_text)"
click_when "Skip it" '[data-slot="cam-1"] button'
click_when "Skip it" ".dlg-confirm"
wait_for "[ \"\$(slot_state cam-1)\" = skipped ]" 10 || fail "the camera was not skipped: $(wd_invoke recording_state '{}')"
start_recording_once
expect_eq "$(slot_state cam-1)" skipped "the camera after the start"
wait_for "[ \"\$(slot_state screen)\" = recording ]" 30 || fail "the screen does not record: $(wd_invoke recording_state '{}')"
echo ok
