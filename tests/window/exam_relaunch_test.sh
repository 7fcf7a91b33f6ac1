#!/usr/bin/env bash
# The demo exam killed in the exam room and opened again: the choice reached the portal, the
# number was held back by the portal's fault and sits in the unsent answers, part of the essay
# was typed and kept as a draft; then the client is killed from outside by SIGKILL, at a random
# moment while both sources record, and the device identity it leaves is found damaged. The next
# launch puts the identity back from its copy (the same computer, the same sitting: the exam is
# not "opened somewhere else"), restores the stored sign-in, its sweep delivers the recording
# that was left
# on disk, and the exam opened again from the exams list (a new recording set up, the rules
# passed again, the room) comes back as a relaunch of the will:
# the unsent number goes out, the essay box holds the draft, and the hand-in then stores the
# new recording too. Storage holds every session's whole stream, byte for byte the sidecar's
# output (the killed ones up to what their journals took).
set -euo pipefail
source "$(dirname "$0")/demo_exam.sh"
source "$(dirname "$0")/exam_room.sh"
note_exits

essay_part="Prime numbers looked random until I wrote"
unsent() { find "$XDG_DATA_HOME" -path "*/outbox/$app/$1.json" 2>/dev/null | head -n 1; }
draft() { find "$XDG_DATA_HOME" -path "*/drafts/$app/$1.json" 2>/dev/null | head -n 1; }

# --- the first launch: into the room ------------------------------------------------------
into_the_room

click_when "C" "button.q-key"
wait_for "[ \"\$(held $choice)\" = C ]" 20 || fail "the choice did not reach the portal: $(portal)"

portal_refuses_answers
click_when "Next"
wait_for "exam_js 'return !!document.querySelector(\"#q-answer-input\")' | grep -q true" 10 || fail "no number field: $(exam_text)"
exam_js 'const i = document.querySelector("#q-answer-input"); i.value = "51"; i.dispatchEvent(new Event("input", {bubbles: true})); return true' >/dev/null
wait_for "[ -n \"\$(unsent $number)\" ] && jq -e '.value == \"51\"' \"\$(unsent $number)\"" 20 \
  || fail "the number is not among the unsent answers: $(find "$XDG_DATA_HOME" -path '*outbox*')"
click_when "Next"
type_essay "$essay_part"
wait_for "[ -n \"\$(draft $essay)\" ] && [ \"\$(jq -r .text \"\$(draft $essay)\")\" = '$essay_part' ]" 20 \
  || fail "no draft of the essay: $(find "$XDG_DATA_HOME" -path '*drafts*')"
expect_eq "$(held $number)|$(held $essay)" "|" "what the portal holds before the crash"
[ "$(slot_state screen)" = recording ] && [ "$(slot_state cam-1)" = recording ] \
  || fail "the sources do not record in the room: $(wd_invoke recording_state '{}')"
wait_for "[ \"\$(fake GET /__fake/storage/requests | jq '[.[] | select(.method == \"PUT\" and .status == 200)] | length')\" -ge 2 ]" 60 \
  || fail "no parts reached the storage before the crash"

# --- the crash ----------------------------------------------------------------------------
# SIGKILL from outside, at a moment of the recording nothing in the client chose.
kill_client_within "the recording" 0 3000
[ -n "$(stretches_on_disk "$app")" ] || fail "the crash left no recording on disk"
note_crash "$app"
fake POST /__fake/exam -H 'Content-Type: application/json' --data-binary '{"clearFaults": true}' >/dev/null
device=$(find "$XDG_DATA_HOME" -name device.json -type f | head -n 1)
[ -n "$device" ] || fail "no device identity was kept: $(find "$XDG_DATA_HOME" -type f)"
printf '{"device_id": "' >"$device"

# --- the next launch ----------------------------------------------------------------------
rm -f "$SANDBOX/exit-status"
wd_fresh_start
# The sweep of the stored sign-in sends what the crash left.
wait_for "[ -z \"\$(stretches_on_disk '$app')\" ]" 90 || fail "still on disk after the sweep: $(stretches_on_disk "$app")"
expect_whole_streams "$app" 2 "cam-1 screen"

open_demo_exam
set_up_recording
start_the_exam
wait_for "logged_lines 'Exam page restored' | jq -e 'any(.[]; .details.navType == \"relaunch\" and .details.prevCleanExit == false)'" 60 \
  || fail "the reopened exam did not restore the will as a relaunch: $(logged_lines 'Exam page restored')"
grep -qF "$device does not read as a device identity (" "$log_file" && grep -qF "and the identity is taken from its copy" "$log_file" \
  || fail "the damaged device identity was not put back from its copy: $(grep -F device.json "$log_file")"
wait_for "[ \"\$(held $number)\" = 51 ]" 30 || fail "the unsent number did not go out: $(exam_text)"
! exam_text | grep -qF "This exam was opened somewhere else." || fail "the same computer's sitting was taken for another: $(exam_text)"
wait_for "[ -z \"\$(unsent $number)\" ]" 20 || fail "the number stayed among the unsent answers"
expect_eq "$(held $choice)" C "the choice after the relaunch"
for ((i = 0; i < 5; i++)); do
  exam_js 'return !!document.querySelector("textarea.essay-field")' | grep -q true && break
  click_when "Next"
  sleep 0.3
done
essay_box() { exam_js 'const t = document.querySelector("textarea.essay-field"); return t ? t.value : null' | jq -r '.ok'; }
wait_for "[ \"\$(essay_box)\" = '$essay_part' ]" 10 || fail "the essay box holds '$(essay_box)', not the draft"
wait_for "[ \"\$(held $essay)\" = '$essay_part' ]" 30 || fail "the essay did not go out after the relaunch: $(portal)"

# --- the hand-in stores the new recording as well -----------------------------------------
click_when "End exam" "button.btn.danger:not(.dlg-confirm)"
click_when "End exam" ".dlg-confirm"
expect_exam_route aftermath 60
expect_eq "$(held $choice)|$(held $number)|$(held $essay)" "C|51|$essay_part" "the answers the portal holds"
# The hand-in's finish runs on after the aftermath opens: the two new sessions close too.
wait_for "[ \"\$(finalised_sessions)\" -ge 4 ]" 120 || fail "the new recording was not finalised: $(fake GET /__fake/uploads | jq -c .recordingSessions)"
wait_for "exam_text | grep -qF 'Uploaded'" 30 || fail "the aftermath does not say the recording was uploaded: $(exam_text)"
expect_whole_streams "$app" 4
expect_no_missing_commands
echo ok
