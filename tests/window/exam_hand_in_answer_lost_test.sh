#!/usr/bin/env bash
# A hand-in that reached the portal and whose answer was lost on the way back: the fake hands
# the exam in and closes the connection before answering. The room says the connection is down
# and hands in again by itself; the portal answers that the exam is already handed in, and that
# is this hand-in's success: the aftermath of an accepted hand-in, and the application's essay
# draft, unsent answers and will gone from this computer.
set -euo pipefail
source "$(dirname "$0")/demo_exam.sh"
source "$(dirname "$0")/exam_room.sh"

essay_part="Every prime above three sits next to a multiple of six"
data=$XDG_DATA_HOME/org.selvane.corvantis.desktop
will=$data/telemetry/will-$app.json
left_on_disk() { find "$data/drafts/$app" "$data/outbox/$app" "$will" 2>/dev/null || true; }
submits() { fake GET /__fake/requests | jq --arg p "/api/exam/arena-v2/exam/$app/submit" '[.[] | select(.method == "POST" and .path == $p)] | length'; }

# --- into the room: a choice with the portal, an essay draft on disk ------------------------
into_the_room
click_when "C" "button.q-key"
wait_for "[ \"\$(held $choice)\" = C ]" 20 || fail "the choice did not reach the portal: $(portal)"
essay_drafted_with_will "$essay_part"

# --- the hand-in is taken, its answer lost ------------------------------------------------
hand_in_answers_lost 1
expect_exam_route aftermath 45
[ "$(portal | jq -r --arg a "$app" '.applications[] | select(.applicationId == $a) | .submitDate')" != null ] \
  || fail "the portal did not take the hand-in: $(portal)"
expect_eq "$(submits)" 2 "hand-ins sent: the lost one and the room's own try again"

# --- the accepted aftermath, and nothing of the application left on disk --------------------
wait_for "exam_text | grep -qF 'Your answers'" 20 || fail "the aftermath is not that of an accepted hand-in: $(exam_text)"
! exam_text | grep -qF "This exam had already ended." || fail "the hand-in counts as made before: $(exam_text)"
wait_for "[ -z \"\$(left_on_disk)\" ]" 20 || fail "the handed-in exam's files are still on disk: $(left_on_disk)"
expect_eq "$(held $essay)" "$essay_part" "the essay the handed-in exam holds"
stop_client
expect_no_missing_commands
echo ok
