#!/usr/bin/env bash
# A hand-in that reached the portal and whose answer was lost on the way back, and the portal
# then out of reach for a while, so the room waits before it hands in again. Meanwhile the
# student presses another key: the paper is frozen, because the portal may hold the exam
# already and would refuse the answer for good. Once the portal answers, the room hands in
# again by itself and is told the exam is handed in: the accepted aftermath, the choice the
# portal holds the one given before the hand-in, and the application's files gone.
set -euo pipefail
source "$(dirname "$0")/demo_exam.sh"
source "$(dirname "$0")/exam_room.sh"

data=$XDG_DATA_HOME/org.selvane.corvantis.desktop
left_on_disk() { find "$data/drafts/$app" "$data/outbox/$app" "$data/telemetry/will-$app.json" -type f 2>/dev/null || true; }
control() { fake POST /__fake/exam -H 'Content-Type: application/json' --data-binary "$1" >/dev/null; }

into_the_room
click_when "C" "button.q-key"
wait_for "[ \"\$(held $choice)\" = C ]" 20 || fail "the choice did not reach the portal: $(portal)"

# --- the hand-in is taken, its answer lost, and the room's looks for the portal fail ----------
control '{"loseAnswers": [{"route": "submit", "times": 1}], "faults": [{"route": "count-online", "times": 100000, "status": 503}]}'
click_when "End exam" "button.btn.danger:not(.dlg-confirm)"
click_when "End exam" ".dlg-confirm"
wait_for "exam_text | grep -qF 'We could not hand your exam in because the connection is down'" 30 \
  || fail "the room does not say the hand-in did not get through: $(exam_text)"
[ "$(portal | jq -r --arg a "$app" '.applications[] | select(.applicationId == $a) | .submitDate')" != null ] \
  || fail "the portal did not take the hand-in: $(portal)"
pressed=$(exam_click "D" "button.q-key")

# --- the portal answers again: handed in, as the first hand-in was -----------------------------
control '{"clearFaults": true}'
expect_exam_route aftermath 30
wait_for "exam_text | grep -qF 'Your answers'" 20 || fail "the aftermath is not that of an accepted hand-in: $(exam_text)"
! exam_text | grep -qF "This exam had already ended." || fail "the hand-in counts as made before: $(exam_text)"
expect_eq "$pressed" false "a key pressed after the hand-in went out was taken"
expect_eq "$(held $choice)" C "the choice the handed-in exam holds"
wait_for "[ -z \"\$(left_on_disk)\" ]" 20 || fail "the handed-in exam's files are still on disk: $(left_on_disk)"
stop_client
expect_no_missing_commands
echo ok
