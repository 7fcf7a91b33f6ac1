#!/usr/bin/env bash
# The exam log's writes under a client that kills itself at its awkward steps: with a will's
# new content written whole beside the old one and not yet in its place, just after a command
# has answered, and with an unsent answer in place but not yet answered. After each kill the
# next launch finds on the disk every write that was answered, whole and readable: the wills'
# ticks, the unsent answers, an essay's draft byte for byte, the pending survey and the
# proctoring line (or the exam log service has it already).
set -euo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/recording.sh"

app=app-log tab=tab-crash-1
data=$XDG_DATA_HOME/org.selvane.corvantis.desktop
will=$data/telemetry/will-$app.json
draft_file=$data/drafts/$app/q3.json
marker_file=$XDG_CONFIG_HOME/org.selvane.corvantis.desktop/survey-pending.json
recording_services_start
note_exits

tick() {
  wd_invoke exam_will_tick "$(jq -n --arg a "$app" --arg t "$tab" --argjson s "$1" \
    '{will: {applicationId: $a, tabId: $t, phase: "active", seq: $s}}')"
}
put() {
  wd_invoke exam_outbox_put "$(jq -n --arg a "$app" --arg q "$1" --arg v "$2" '{applicationId: $a, questionId: $q, value: $v}')"
}
line() {
  wd_invoke telemetry_enqueue "$(jq -n --arg a "$app" --arg t "$tab" --argjson s "$1" \
    '{row: {action: "Exam page restored", application: $a, tabId: $t, seq: $s, enqueuedAt: 1700000000000, details: {mark: "crash-\($s)"}}}')"
}
draft() {
  wd_invoke exam_draft_set "$(jq -n --arg a "$app" --arg t "$1" '{applicationId: $a, questionId: "q3", text: $t}')"
}
# A pending survey of the application, its one answer $1.
survey() { jq -n --arg a "$app" --arg v "$1" '{surveyId: "survey-1", applicationId: $a, examId: "exam-1", answers: [{field: "rating", answer: $v}]}'; }
marker() { wd_invoke survey_marker_set "$(jq -n --argjson m "$(survey "$1")" '{marker: $m}')"; }
answered() { jq -e '.ok == null and has("ok")' <<<"$1" >/dev/null || fail "${2:-}: $1"; }
# Launches the client with the crash point $1 armed.
launch_armed() {
  rm -f "$SANDBOX/exit-status"
  export CORVANTIS_TEST_CRASH_AT=$1
  wd_fresh_start
}
# What the disk holds after a relaunch: the will's seq and each unsent answer's value.
will_seq() { jq -r .seq "$will"; }
on_disk() { jq -r .value "$data/outbox/$app/$1.json"; }
# The essay draft is on the disk byte for byte as it was last answered ($essay_file), and the
# pending survey whole: the marker it was last answered with ($1), read from the file itself.
expect_draft_kept() { cmp -s "$essay_file" <(jq -j .text "$draft_file") || fail "$1: the draft on disk is not the answered text ($(cmp "$essay_file" <(jq -j .text "$draft_file") 2>&1 | head -n 1))"; }
expect_marker_kept() {
  expect_eq "$(jq -cS . "$marker_file" 2>&1)" "$(survey "$1" | jq -cS .)" "${2:-}: the pending survey on disk"
}

# --- a will's new content written, not yet in its place --------------------------------------
launch_armed will-written:3
answered "$(tick 1)" "the first tick"
answered "$(tick 2)" "the second tick"
tick 3 >/dev/null || true
expect_killed_at will-written:3

# --- just after answers: a tick, an unsent answer, then a proctoring line ---------------------
launch_armed answered.telemetry_enqueue:1
expect_eq "$(will_seq)" 2 "the will after a kill during its third tick"
sign_in_and_enter
answered "$(tick 4)" "a tick after the relaunch"
answered "$(put q1 A)" "the first unsent answer"
line 7 >/dev/null || true
expect_killed_at answered.telemetry_enqueue:1

# --- an unsent answer in place and not yet answered -------------------------------------------
launch_armed outbox-put:2
answered "$(put q2 B)" "the second unsent answer"
put q2 C >/dev/null || true
expect_killed_at outbox-put:2

# --- just after answers: an unsent answer, an essay's draft, the pending survey ----------------
launch_armed answered.exam_outbox_put:1
put q3 D >/dev/null || true
expect_killed_at answered.exam_outbox_put:1

# An essay as a student writes one: more than one line, letters outside ASCII, a tab, quotes,
# spaces at the end of a line and a last newline.
essay=$(printf 'Die Lösung hängt von n ab — für n ≥ 3 gilt „a² + b² = c²“.\t"so"  \n%.0s' {1..300})$'\n'
essay_file=$SANDBOX/essay
printf '%s' "$essay" >"$essay_file"
launch_armed answered.exam_draft_set:2
expect_eq "$(on_disk q3)" D "the unsent answer after a kill just after it was answered"
answered "$(draft "a first try")" "the first draft"
draft "$essay" >/dev/null || true
expect_killed_at answered.exam_draft_set:2

launch_armed answered.survey_marker_set:2
expect_draft_kept "after a kill just after the draft was answered"
answered "$(marker 3)" "the first pending survey"
marker 5 >/dev/null || true
expect_killed_at answered.survey_marker_set:2

# --- the last launch: everything answered is there -------------------------------------------
rm -f "$SANDBOX/exit-status"
wd_fresh_start
expect_eq "$(will_seq)" 4 "the will"
expect_eq "$(wd_invoke exam_outbox_pending "$(jq -n --arg a "$app" '{applicationId: $a}')" | jq -c '[.ok.answers[] | [.questionId, .value]]')" \
  '[["q1","A"],["q2","C"],["q3","D"]]' "the unsent answers"
expect_draft_kept "the last launch"
expect_marker_kept 5 "after a kill just after it was answered"
# The line is in its queue on the disk, or the exam log service has it already.
line_kept() {
  local file
  file=$(find "$data/telemetry/outbox" -name "$tab-$app-7.json" 2>/dev/null | head -n 1)
  { [ -n "$file" ] && jq -e '.details.mark == "crash-7"' "$file"; } ||
    fake GET /__fake/exam | jq -e --arg a "$app" 'any(.logLines[]; .application == $a and .details.mark == "crash-7")'
}
wait_for line_kept 20 || fail "the proctoring line the client answered for is neither on the disk nor sent: $(fake GET /__fake/exam | jq -c .logLines)"
stop_client
expect_no_missing_commands
echo ok
