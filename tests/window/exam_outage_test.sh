#!/usr/bin/env bash
# An answer given while the link to the services is down. In the demo exam's room the link to
# the fake is cut inside this test's own network namespace (a routing rule refuses every packet
# to its port: new connections fail at once, open ones cannot send), a choice is pressed and the
# essay is written and saved: both wait among the unsent answers on disk and the room says they
# are not saved. About 15 s later the link comes back and, with no relaunch, both reach the
# portal within 30 s, the choice once, and leave the unsent answers; once the portal holds them
# the room says nothing is unsaved, under the essay neither; the hand-in after it holds them.
set -euo pipefail
source "$(dirname "$0")/demo_exam.sh"
source "$(dirname "$0")/link_cut.sh"
source "$(dirname "$0")/exam_room.sh"

essay_text="Written while the link was down, and kept on this computer until it came back."
unsent() { find "$XDG_DATA_HOME" -path "*/outbox/$app/$1.json" 2>/dev/null | head -n 1; }
writes() { portal | jq -r --arg a "$app" --arg q "$1" '.applications[] | select(.applicationId == $a) | .questions[] | select(._id == $q) | .writes'; }

# --- into the room ------------------------------------------------------------------------
into_the_room
wait_for "exam_js 'return document.querySelectorAll(\"button.q-key\").length' | grep -q 4" 20 || fail "no answer keys: $(exam_text)"
expect_eq "$(writes $choice)" 0 "the choice's writes before the outage"

# --- the outage: the choice and the essay stay on this computer ---------------------------
cut_link
cut_at=$SECONDS
click_when "C" "button.q-key"
wait_for "[ -n \"\$(unsent $choice)\" ] && jq -e '.value == \"C\"' \"\$(unsent $choice)\"" 20 \
  || fail "the choice is not among the unsent answers: $(find "$XDG_DATA_HOME" -path '*outbox*')"
click_when "Next"
click_when "Next"
type_essay "$essay_text"
click_when "Save essay"
# The post fails when the link's packets are refused, or at the latest when the request's own
# 30 s limit ends it (a busy machine can leave the connection waiting that long), so the wait
# covers that limit.
wait_for "exam_text | grep -qF 'This essay is not saved. Try again.'" 45 || fail "the room does not say the essay is not saved: $(exam_text)"
wait_for "exam_text | grep -qF '2 answers not saved'" 45 || fail "the room does not say both answers are not saved: $(exam_text)"
sleep $((15 - (SECONDS - cut_at) > 0 ? 15 - (SECONDS - cut_at) : 0))
[ -n "$(unsent $choice)" ] || fail "the choice left the unsent answers while the link was down"
[ -n "$(unsent $essay)" ] || fail "the essay left the unsent answers while the link was down"

# --- the link comes back: both go out by themselves, the choice once ----------------------
restore_link
wait_for "[ \"\$(held $choice)\" = C ]" 30 || fail "the choice did not reach the portal within 30 s of the link coming back: $(portal)"
wait_for "[ \"\$(held $essay)\" = '$essay_text' ]" 30 || fail "the essay did not reach the portal within 30 s of the link coming back: $(portal)"
wait_for "[ -z \"\$(unsent $choice)\" ] && [ -z \"\$(unsent $essay)\" ]" 10 || fail "an answer stayed among the unsent answers after the portal took it"
wait_for "! exam_text | grep -qi 'not saved'" 10 || fail "the room still says something is not saved: $(exam_text)"
expect_eq "$(writes $choice)" 1 "the choice's writes the portal took"
wait_for "[ \"\$(logged_lines 'User answered question 1 with option C' | jq length)\" -ge 1 ]" 60 \
  || fail "the portal has no log line of the choice"

# --- the hand-in holds them ---------------------------------------------------------------
click_when "End exam" "button.btn.danger:not(.dlg-confirm)"
click_when "End exam" ".dlg-confirm"
expect_exam_route aftermath 60
[ "$(portal | jq -r --arg a "$app" '.applications[] | select(.applicationId == $a) | .submitDate')" != null ] \
  || fail "the portal did not take the hand-in: $(portal)"
expect_eq "$(held $choice)|$(writes $choice)|$(held $essay)" "C|1|$essay_text" "the answers the handed-in exam holds, and the choice's writes"
expect_no_missing_commands
echo ok
