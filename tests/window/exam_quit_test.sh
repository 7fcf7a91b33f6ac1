#!/usr/bin/env bash
# Quitting during the demo exam while both sources record: the menu's Quit is held back and
# the exam window asks (its page hears the quit request, the portal gets the refusal line);
# keeping on sending leaves the exam running. Quit again and quit anyway: the recording is
# finished before the program exits with status 0 (torn down; what was not sent yet waits on
# disk, as the question said); by the next launch the recording service has finalised
# each session, storage holds each one's whole stream and the portal has heard of the teardown.
set -euo pipefail
source "$(dirname "$0")/demo_exam.sh"
source "$(dirname "$0")/exam_room.sh"
note_exits

heard() { exam_js 'return window.heard' | jq -c '.ok'; }
guard_title="Your exam recording is still sending"
guard_open() { exam_js "return [...document.querySelectorAll('[role=alertdialog], [role=dialog]')].some(d => d.textContent.includes('$guard_title'))" | jq -r '.ok'; }

into_the_room
click_when "C" "button.q-key"
wait_for "[ \"\$(held $choice)\" = C ]" 20 || fail "the choice did not reach the portal: $(portal)"
wait_for "[ \"\$(fake GET /__fake/storage/requests | jq '[.[] | select(.method == \"PUT\" and .status == 200)] | length')\" -ge 2 ]" 60 \
  || fail "no parts reached the storage"
exam_js 'window.heard = []; window.__corvantis.listen("exam:close-requested", e => window.heard.push(e.payload)); return null' >/dev/null

# --- the menu's Quit: held back, the exam window asks; keep sending --------------------------
activate quit
wait_for_log "[quit] refused while a recording is still open or finishing"
wait_for "[ \"\$(heard)\" = '[{\"quit\":true}]' ]" 10 || fail "the exam page heard $(heard), not one quit request"
wait_for "[ \"\$(guard_open)\" = true ]" 10 || fail "the exam window does not ask: $(exam_text)"
wait_for "[ \"\$(logged_lines 'Exam quit refused' | jq length)\" -ge 1 ]" 60 \
  || fail "the portal has no refusal line: $(portal | jq -c '.logLines')"
click_when "Keep sending" ".dlg-cancel"
wait_for "[ \"\$(guard_open)\" = false ]" 10 || fail "the question stayed open after keeping on"
sleep 1
[ ! -s "$SANDBOX/exit-status" ] || fail "the client ended after keeping on: $(cat "$SANDBOX/exit-status")"
[ "$(slot_state screen)" = recording ] && [ "$(slot_state cam-1)" = recording ] \
  || fail "the recording stopped after keeping on: $(wd_invoke recording_state '{}')"
expect_exam_route room 5

# --- the menu's Quit again: quit anyway ---------------------------------------------------
# (The room's lockdown refuses the window manager's close, so the menu is the way out.)
activate quit
wait_for "[ \"\$(heard)\" = '[{\"quit\":true},{\"quit\":true}]' ]" 10 || fail "the exam page heard $(heard), not a second quit request"
wait_for "[ \"\$(guard_open)\" = true ]" 10 || fail "the exam window does not ask again: $(exam_text)"
click_to_quit "Quit anyway" ".dlg-confirm"
wait_for "[ -s '$SANDBOX/exit-status' ]" 30 || fail "the client did not quit"
[ "$(cat "$SANDBOX/exit-status")" = 0 ] || fail "the client exited with $(cat "$SANDBOX/exit-status"), not 0: $(tail -n 60 "$SANDBOX/client.err")"
wait_for_log "[quit] quitting with"
wd_stop

# What it had not sent yet goes at the next launch, whole; the portal hears of the quit's
# teardown (the finish's own line, with the two sources it stopped).
rm -f "$SANDBOX/exit-status"
wd_fresh_start
wait_for "[ -z \"\$(stretches_on_disk '$app')\" ]" 90 || fail "still on disk after the next launch: $(stretches_on_disk "$app")"
expect_whole_streams "$app" 2
wait_for "logged_lines 'Recording torn down unexpectedly' | jq -e 'any(.[]; .details.slots == 2 and .details.recording == \"cam-1,screen\")'" 60 \
  || fail "the portal did not hear that the quit tore the recording down: $(logged_lines 'Recording torn down unexpectedly')"
stop_client
echo ok
