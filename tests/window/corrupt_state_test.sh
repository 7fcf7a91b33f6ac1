#!/usr/bin/env bash
# A launch with each state file garbled: the demo exam is sat until it leaves state behind (an
# answer the portal refused kept on this computer, the exam window's will, the recording's
# stretches), the client dies by SIGKILL, and every state file the program reads as it starts
# or as the exam is opened again gets bytes that are neither UTF-8 nor JSON: the stretches'
# manifests, the unsent answer, the will, the device identity, the settings, the notification
# marks, the group-challenge upload ledger and the camera grant (a file a run without them
# never wrote is written as garbage where the program looks for it). The next launch names
# every one of them in the log with the reader's error, and goes on without a crash.
set -euo pipefail
source "$(dirname "$0")/demo_exam.sh"
source "$(dirname "$0")/exam_room.sh"
note_exits

unsent() { find "$XDG_DATA_HOME" -path "*/outbox/$app/$1.json" 2>/dev/null | head -n 1; }
# The one file of that name the program keeps under the folder, or none.
state_file() { find "$1" -name "$2" -type f 2>/dev/null | head -n 1; }

# --- the first launch: into the room, then the crash ----------------------------------------
crash_now=$SANDBOX/crash-now
export CORVANTIS_TEST_CRASH_AT="journal-append@$crash_now"
into_the_room
portal_refuses_answers
click_when "C" "button.q-key"
wait_for "[ -n \"\$(unsent $choice)\" ]" 20 || fail "the choice is not among the unsent answers: $(find "$XDG_DATA_HOME" -path '*outbox*')"
touch "$crash_now"
wait_for "[ -s '$SANDBOX/exit-status' ]" 20 || fail "the killed client did not end"
expect_eq "$(cat "$SANDBOX/exit-status")" 137 "the killed client's end"
wd_stop
unset CORVANTIS_TEST_CRASH_AT
fake POST /__fake/exam -H 'Content-Type: application/json' --data-binary '{"clearFaults": true}' >/dev/null

# --- every state file garbled ---------------------------------------------------------------
device=$(state_file "$XDG_DATA_HOME" device.json)
[ -n "$device" ] || fail "no device identity was kept: $(find "$XDG_DATA_HOME" -type f)"
data_dir=$(dirname "$device")
will=$(state_file "$XDG_DATA_HOME" "will-$app.json")
[ -n "$will" ] || fail "the exam window left no will: $(find "$XDG_DATA_HOME" -type f)"
answer=$(unsent "$choice")
mapfile -t manifests < <(find "$XDG_DATA_HOME" -path "*/Recording/$app/*/manifest.json")
[ "${#manifests[@]}" -ge 1 ] || fail "the crash left no recording on disk"
settings=$(state_file "$XDG_DATA_HOME" settings.json)
settings=${settings:-$data_dir/settings.json}
marks=$(state_file "$XDG_CONFIG_HOME" notifications.json)
marks=${marks:-$XDG_CONFIG_HOME/$(basename "$data_dir")/notifications.json}
ledger=$(state_file "$XDG_DATA_HOME" ogc-uploads.json)
ledger=${ledger:-$data_dir/ogc-uploads.json}
grant=$(state_file "$XDG_DATA_HOME" camera-grant.json)
grant=${grant:-$data_dir/camera-grant.json}
garble() { mkdir -p "$(dirname "$1")" && printf '\377\376\000garbage{"' >"$1"; }
for f in "$device" "$will" "$answer" "${manifests[@]}" "$settings" "$marks" "$ledger" "$grant"; do garble "$f"; done

# --- the next launch ------------------------------------------------------------------------
rm -f "$SANDBOX/exit-status"
wd_fresh_start
# Each line names the file and goes on with the reader's error after the given words.
expect_named() {
  local line
  wait_for "grep -F -- \"$2\" \"$log_file\" | grep -qF -- \"$1\"" 60 || fail "$1 is not named in the log with: $2"
  line=$(grep -F -- "$2" "$log_file" | grep -F -- "$1" | head -n 1)
  [ -n "${line#*"$2"}" ] || fail "the line naming $1 does not carry the reader's error: $line"
}
expect_named "$device" "does not read as a device identity ("
expect_named "$will" "would not read and was removed: "
for m in "${manifests[@]}"; do
  expect_named "$(dirname "$m")" "has an unreadable manifest ("
done
expect_named "$grant" "does not read as a camera grant, so none is used: "
expect_named "$settings" "does not read as settings, so the defaults apply: "
# The desk lists the group-challenge uploads and reads the notification marks, and the exam
# opened again lists its unsent answers, as their pages ask.
wd_invoke ogc_uploads '{}' | jq -e 'has("ok")' >/dev/null || fail "the uploads could not be listed"
# The marks are the olympiad's student's: they are read once an olympiad is entered.
wait_for "hash_now | grep -qE '^#/(picker|exams)$'" 30 || fail "the main window is on $(hash_now), not the picker or the exams"
[ "$(hash_now)" = "#/picker" ] && enter_olympiad "International Fonmarra Olympiad"
wd_invoke notify_marks '{}' | jq -e 'has("ok")' >/dev/null || fail "the notification marks could not be read: $(wd_invoke notify_marks '{}')"
expect_named "$marks" "does not read as notification marks, so none count: "
expect_named "$ledger" "held entries that do not read, which are left out: "
wd_invoke exam_outbox_pending "$(jq -n --arg a "$app" '{applicationId: $a}')" | jq -e --arg q "$choice" '.ok == {answers: [], unreadable: [$q], cut: []}' >/dev/null ||
  fail "the unsent answers: $(wd_invoke exam_outbox_pending "$(jq -n --arg a "$app" '{applicationId: $a}')")"
expect_named "$answer" "would not parse and was dropped: "
[ ! -e "$answer" ] || fail "the damaged unsent answer was kept: $answer"

# No crash: the client still answers, and ends as asked, with no sanitizer report.
jq -e '.ok.slots | length >= 0' <<<"$(wd_invoke recording_state '{}')" >/dev/null || fail "the client no longer answers"
# The driver ends the exit-noting wrapper with itself, so the client is watched by its own pid.
client=$(client_pid)
[ -n "$client" ] || fail "the client's process is not found"
stop_client
wait_for "! kill -0 $client" 20 || fail "the client did not end"
if grep -E 'AddressSanitizer|runtime error:|LeakSanitizer' "$SANDBOX/client.err"; then
  fail "a sanitizer report"
fi
expect_no_missing_commands
echo ok
