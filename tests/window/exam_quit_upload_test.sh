#!/usr/bin/env bash
# Quitting during the demo exam while a group-challenge file is still uploading (its part held
# in flight by the storage): the exam window asks about the recording, and its "Quit anyway"
# does not tear the recording down while the upload's question is open; that question comes to
# the exam window (the desk is hidden behind it), with no "Closing…" standing over it. Keeping
# the upload keeps the exam and its recording going; quitting again and answering both
# questions cancels the upload, finishes the recording and ends the program with status 0.
set -euo pipefail
source "$(dirname "$0")/demo_exam.sh"
source "$(dirname "$0")/exam_room.sh"
source "$(dirname "$0")/ogc_files.sh"
note_exits

# Whether a dialog of the exam window holds the text.
exam_dialog() {
  exam_js "return [...document.querySelectorAll('[role=alertdialog], [role=dialog]')].some(d => d.textContent.includes($(jq -n --arg t "$1" '$t')))" | jq -r '.ok'
}
recording_title="Your exam recording is still sending"
upload_title="A file is still uploading"
closing_text="Your recording is being closed."
recording_parts() { fake GET /__fake/storage/requests | jq '[.[] | select(.method == "PUT" and .status == 200 and (.key | startswith("ogc/") | not))] | length'; }
both_record() { [ "$(slot_state screen)" = recording ] && [ "$(slot_state cam-1)" = recording ]; }

# --- on the desk, before the exam: an upload whose only part the storage holds ---------------
wd_start
wait_for_sign_in_form
sign_in_with "$demo_user" "$demo_password"
wait_for "hash_now | grep -qE '^#/(picker|exams)$'" 30 || fail "the main window is on $(hash_now), not the picker or the exams"
[ "$(hash_now)" = "#/picker" ] && enter_olympiad "International Fonmarra Olympiad"
group=b00000000000000000000001
head -c 2000 /dev/urandom >"$SANDBOX/report.pdf"
# Every try held: the upload must still be running when the quit comes.
hold_part $group 1 1000
started=$(wd_invoke ogc_upload_start "$(jq -nc --arg h "$(pick "$SANDBOX/report.pdf")" --arg g $group \
  '{handle: $h, challengeId: "aaaaaaaaaaaaaaaaaaaaaaaa", groupId: $g, stepId: "cccccccccccccccccccccccc"}')")
jq -e '.ok.state == "queued"' <<<"$started" >/dev/null || fail "ogc_upload_start: $started"
wait_for "fake GET /__fake/storage/requests | jq -e 'any(.[]; .method == \"PUT\" and (.key | startswith(\"ogc/$group/\")))' >/dev/null" 30 \
  || fail "the upload's part did not reach the storage: $(wd_invoke ogc_uploads '{}')"

# --- into the exam room, both sources recording ---------------------------------------------
open_demo_exam
set_up_recording
start_the_exam
wait_for "[ \"\$(recording_parts)\" -ge 2 ]" 60 || fail "no recording parts reached the storage"
[ "$(wd_invoke ogc_uploads '{}' | jq -r '.ok[0].state')" = uploading ] || fail "the upload is not running: $(wd_invoke ogc_uploads '{}')"

# --- Quit, "Quit anyway" for the recording: the upload is asked about first -------------------
quit_and_answer_the_recording() {
  activate quit
  wait_for "[ \"\$(exam_dialog '$recording_title')\" = true ]" 10 || fail "the exam window does not ask about the recording: $(exam_text)"
  click_when "Quit anyway" ".dlg-confirm"
  wait_for "[ \"\$(exam_dialog '$upload_title')\" = true ]" 10 \
    || fail "the exam window does not ask about the upload: $(exam_text); log: $(grep -F '[quit]' "$log_file" | tail -n 5)"
  [ "$(exam_dialog "$closing_text")" = false ] || fail "\"Closing…\" stands over the upload's question: $(exam_text)"
}
quit_and_answer_the_recording
wait_for_log "[quit] refused while a group-challenge upload is running"
# The question is open and the recording has not been touched: both sources record on, and
# more of the recording reaches the storage.
sent=$(recording_parts)
wait_for "[ \"\$(recording_parts)\" -gt $sent ]" 30 || fail "the recording stopped sending while the question was open"
both_record || fail "the recording was torn down while the question was open: $(wd_invoke recording_state '{}')"
! grep -qF "[quit] quitting with" "$log_file" || fail "the recording's quit began while the question was open"
[ ! -s "$SANDBOX/exit-status" ] || fail "the client ended with the question open: $(cat "$SANDBOX/exit-status")"

# Keeping the upload keeps the exam: the recording and the upload run on.
click_when "Keep uploading" ".dlg-cancel"
wait_for "[ \"\$(exam_dialog '$upload_title')\" = false ]" 10 || fail "the upload's question stayed open"
sent=$(recording_parts)
wait_for "[ \"\$(recording_parts)\" -gt $sent ]" 30 || fail "the recording stopped sending after keeping the upload"
both_record || fail "the recording stopped after keeping the upload: $(wd_invoke recording_state '{}')"
[ "$(wd_invoke ogc_uploads '{}' | jq -r '.ok[0].state')" = uploading ] || fail "the upload stopped: $(wd_invoke ogc_uploads '{}')"
expect_exam_route room 5

# --- Quit again: both questions answered, the program ends ----------------------------------
quit_and_answer_the_recording
click_to_quit "Quit anyway" ".dlg-confirm"
wait_for "[ -s '$SANDBOX/exit-status' ]" 40 || fail "the client did not quit: $(exam_text)"
[ "$(cat "$SANDBOX/exit-status")" = 0 ] || fail "the client exited with $(cat "$SANDBOX/exit-status"), not 0: $(tail -n 60 "$SANDBOX/client.err")"
# The upload was cancelled before the recording was finished, and that only once the student
# had answered both questions.
cancelled=$(grep -nF "[quit] quit confirmed while uploading; uploads cancelled" "$log_file" | head -n 1 | cut -d: -f1)
finished=$(grep -nF "[quit] quitting with" "$log_file" | head -n 1 | cut -d: -f1)
[ -n "$cancelled" ] && [ -n "$finished" ] && [ "$cancelled" -lt "$finished" ] \
  || fail "the quit did not cancel the upload and then finish the recording: $(grep -F '[quit]' "$log_file")"
wd_stop
echo ok
