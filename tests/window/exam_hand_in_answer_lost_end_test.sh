#!/usr/bin/env bash
# A hand-in that reached the portal whose answers were lost on the way back, and the client
# ended before the room heard back from any try again: the application's essay draft, unsent
# answers and will are still on this computer. The next launch's exams list shows the exam
# handed in, and they go then.
set -euo pipefail
source "$(dirname "$0")/demo_exam.sh"
source "$(dirname "$0")/exam_room.sh"

essay_part="Every prime above three sits next to a multiple of six"
data=$XDG_DATA_HOME/org.selvane.corvantis.desktop
will=$data/telemetry/will-$app.json
left_on_disk() { find "$data/drafts/$app" "$data/outbox/$app" "$will" 2>/dev/null || true; }
submit_date() { portal | jq -r --arg a "$app" '.applications[] | select(.applicationId == $a) | .submitDate'; }

into_the_room
essay_drafted_with_will "$essay_part"

# --- the hand-in taken, every answer to it lost, and the client ended ------------------------
hand_in_answers_lost 100
wait_for "[ \"\$(submit_date)\" != null ]" 30 || fail "the portal did not take the hand-in: $(portal)"
stop_client
[ -n "$(left_on_disk)" ] || fail "nothing of the exam was left on disk by the end"

# --- the next launch: the list shows it handed in, and what was left goes ---------------------
fake POST /__fake/exam -H 'Content-Type: application/json' --data-binary '{"clearFaults": true}' >/dev/null
wd_fresh_start
wait_for "hash_now | grep -qE '^#/(picker|exams)$'" 30 || fail "the main window is on $(hash_now), not the picker or the exams"
[ "$(hash_now)" = "#/picker" ] && enter_olympiad "International Fonmarra Olympiad"
wait_for "page_text | grep -qF Submitted" 30 || fail "the exams list does not show the exam handed in: $(page_text)"
wait_for "[ -z \"\$(left_on_disk)\" ]" 20 || fail "the handed-in exam's files are still on disk: $(left_on_disk)"
stop_client
expect_no_missing_commands
echo ok
