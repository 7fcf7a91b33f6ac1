#!/usr/bin/env bash
# A whole exam in the real client against the local fake's demo student, with the capture
# sidecar recording the Xvfb screen and the test camera: signing in and entering an olympiad,
# the exams list starts the demo exam in the exam window; the recording notice, the set-up of
# both sources and the start of the recording; the rules and the start of the exam; a choice,
# a number and an essay answered in the room; the hand-in, the aftermath and the survey, whose
# "Back to my exams" closes the exam window onto the desk's list in the main window. Then
# the fake portal holds the answers, the hand-in and the survey's answers; the recording
# service finalized one session per source and the fake storage holds each one's recording,
# byte for byte the stream the sidecar wrote; and after the exam window closed, the main window
# reads what the recording did.
set -euo pipefail
source "$(dirname "$0")/demo_exam.sh"
source "$(dirname "$0")/exam_room.sh"
essay_text="I enjoyed a puzzle about prime numbers, because the pattern only showed after many tries."

# --- the main window: sign in, enter the olympiad, start the demo exam --------------------
wd_start
wait_for_sign_in_form
sign_in_with "$demo_user" "$demo_password"
wait_for_picker
enter_olympiad "International Fonmarra Olympiad"
start_button="[...document.querySelectorAll('.ex-card[data-app=\"$app\"] button')].find(b => b.textContent.trim() === 'Start exam')"
for ((i = 0; i < 150; i++)); do
  [ "$(wd_js "const b = $start_button; if (!b) return false; b.click(); return true")" = true ] && break
  [ "$i" -lt 149 ] || fail "the exams list shows no demo exam to start: $(wd_js 'return document.body.innerText')"
  sleep 0.2
done

# --- set-up: the notice, both sources in their order, the recording ----------------------
wait_for "exam_route | grep -qx '#/exam/readiness'" 30 || fail "the exam window did not open on the set-up screen"
click_when "Continue" ".dlg-confirm"
wait_for "[ \"\$(portal | jq '.disclosureAcks | length')\" -ge 1 ]" 20 || fail "the notice's acknowledgement did not reach the portal"
click_when "Looks right" '[data-slot="screen"] button' 60
click_when "Looks right" '[data-slot="cam-1"] button' 30
click_when "Start recording" "button" 30
# The set-up goes on to the rules by itself when every source recorded at once; otherwise it
# offers to once they all do.
for ((i = 0; i < 300; i++)); do
  [ "$(exam_route)" = "#/exam/rules" ] && break
  exam_click "Continue to the rules" >/dev/null
  sleep 0.2
done
expect_exam_route rules 10
[ "$(slot_state screen)" = recording ] || fail "the screen is not recording: $(wd_invoke recording_state '{}')"
wait_for "[ \"\$(slot_state cam-1)\" = recording ]" 30 || fail "the camera is not recording: $(wd_invoke recording_state '{}')"

# --- the rules: accept them and start the exam --------------------------------------------
click_when "Start the exam"
exam_js 'const c = document.querySelector("input[role=switch]"); c.checked = true; c.dispatchEvent(new Event("change", {bubbles: true})); return true' >/dev/null
click_when "Start exam" ".dlg-confirm"
expect_exam_route room 30
[ "$(portal | jq -r --arg a "$app" '.applications[] | select(.applicationId == $a) | .examStart')" != null ] \
  || fail "the portal did not hear the start: $(portal)"

# --- the room: a choice, a number, an essay -----------------------------------------------
click_when "C" "button.q-key"
wait_for "[ \"\$(held $choice)\" = C ]" 20 || fail "the choice did not reach the portal: $(portal)"
click_when "Next"
wait_for "exam_js 'return !!document.querySelector(\"#q-answer-input\")' | grep -q true" 10 || fail "no number field: $(exam_text)"
exam_js 'const i = document.querySelector("#q-answer-input"); i.value = "51"; i.dispatchEvent(new Event("input", {bubbles: true})); return true' >/dev/null
wait_for "[ \"\$(held $number)\" = 51 ]" 20 || fail "the number did not reach the portal: $(portal)"
click_when "Next"
wait_for "exam_js 'return !!document.querySelector(\"textarea.essay-field\")' | grep -q true" 10 || fail "no essay field: $(exam_text)"
# Typed a few words at a time, as a student types.
exam_js "const t = document.querySelector('textarea.essay-field'); const words = $(jq -n --arg t "$essay_text" '$t').split(' ');
  let text = ''; for (const w of words) { text += (text ? ' ' : '') + w; t.value = text; t.dispatchEvent(new Event('input', {bubbles: true})); }
  return true" >/dev/null
click_when "Save essay"
wait_for "[ \"\$(held $essay)\" = '$essay_text' ]" 20 || fail "the essay did not reach the portal: $(portal)"
wait_for "exam_text | grep -qF 'Essay saved'" 10 || fail "the essay's save was not confirmed: $(exam_text)"

# --- the hand-in, the aftermath, the survey -----------------------------------------------
click_when "End exam" "button.btn.danger:not(.dlg-confirm)"
click_when "End exam" ".dlg-confirm"
expect_exam_route aftermath 60
wait_for "exam_text | grep -qF 'Your exam has been submitted successfully'" 20 || fail "the aftermath: $(exam_text)"
exam_text | grep -qF '3 of 3' || fail "the aftermath does not count three answers: $(exam_text)"
[ "$(portal | jq -r --arg a "$app" '.applications[] | select(.applicationId == $a) | .submitDate')" != null ] \
  || fail "the portal did not take the hand-in: $(portal)"
expect_eq "$(held $choice)|$(held $number)|$(held $essay)" "C|51|$essay_text" "the answers the portal holds"

# The aftermath follows the upload to its end, and stores what the recording did.
wait_for "exam_text | grep -qF 'Everything has been sent.'" 120 || fail "the upload did not end: $(exam_text)"
click_when "Answer three questions about this exam" "button" 20
expect_exam_route survey 20
click_when "About right" "button" 20
click_when "Yes"
click_when "Send my answers"
wait_for "exam_text | grep -qF 'Thank you'" 20 || fail "the survey was not sent: $(exam_text)"
expect_eq "$(portal | jq -c '.surveyAnswers["64de00000000000000005e01"] | map(.answer)')" '["About right","Yes"]' "the survey's answers"

# The exam log's lines of the sitting reached the portal.
logged() { portal | jq --arg a "$app" --arg t "$1" '[.logLines[] | select(.application == $a and .action == $t)] | length'; }
for line in "Exam started. Timer initiated." "User answered question 1 with option C" "User submitted the exam"; do
  wait_for "[ \"\$(logged '$line')\" -ge 1 ]" 60 || fail "the portal has no log line '$line': $(portal | jq -c '.logLines')"
done

# --- the recording: one finalized session per source, each stored whole --------------------
sessions() { fake GET /__fake/uploads | jq -c --arg a "$app" '[.recordingSessions[] | select(.applicationId == $a)]'; }
wait_for "[ \"\$(sessions | jq '[.[] | select(.finalized != null)] | map(.slot) | unique')\" = '[
  \"cam-1\",
  \"screen\"
]' ]" 120 || fail "the recording service did not finalize both sources: $(sessions) $(wd_invoke recording_state '{}')"
jq -e 'all(.[]; .finalized == null or (.finalized.dropped == 0 and .finalized.parts >= 2))' <<<"$(sessions)" >/dev/null \
  || fail "a recording was not stored whole, in parts: $(sessions)"
expect_whole_streams "$app" 2

# --- back on the main window: what the recording did --------------------------------------
stored_here=$(exam_js "return JSON.parse(localStorage.getItem('corvantis.recording-outcomes.v1') || '{}')['$app'] || null")
# The survey's way back closes the exam window, and the main window shows the desk's list.
click_when "Back to my exams" "button" 20
wait_for "[ \"\$(wd_invoke exam_window_open '{}')\" = '{\"ok\":false}' ]" 20 || fail "the survey's way back left the exam window open: $(exam_text)"
wait_for "[ -n \"\$(main_window_id)\" ]" 20 || fail "the main window did not come back"
expect_route exams
wait_for "wd_js 'return document.querySelectorAll(\".side .navi\").length > 0 && !!document.querySelector(\"[data-app=\\\"$app\\\"]\")' | grep -q true" 20 \
  || fail "the main window does not show the desk's exams list with the exam: $(page_text)"
outcome=$(wd_js "return JSON.parse(localStorage.getItem('corvantis.recording-outcomes.v1') || '{}')['$app'] || null")
jq -e '.recorded == 2 and .skipped == 0 and .truncated == 0 and .unclosed == 0' <<<"$outcome" >/dev/null \
  || fail "the recording outcome the main window reads: $outcome (the exam window had stored $stored_here)"
expect_no_missing_commands
echo ok
