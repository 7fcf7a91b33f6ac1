#!/usr/bin/env bash
# The demo exam killed in the exam room with an answer kept on this computer that the portal
# never got (its answers are refused by a fault; it holds an older one), and that answer's file
# found empty afterwards, as a crash can leave it. The next launch drops the file and names it in
# the log; the exam opened again tells the student which question's kept answer could not be
# read back and counts it as not answered, the portal's older answer notwithstanding, and does
# so again after another end and launch; it lets it go once the student answers it again.
set -euo pipefail
source "$(dirname "$0")/demo_exam.sh"
source "$(dirname "$0")/exam_room.sh"
note_exits

lost="Your answer to question 2 could not be read back from this computer. Please answer it again."
# The room names the lost number and counts it as not answered, while the portal holds its
# older answer ($1 names the launch).
expect_number_named_lost() {
  wait_for "exam_text | grep -qF '$lost'" 30 || fail "$1: the room does not name the question whose kept answer was lost: $(exam_text)"
  exam_text | grep -qF "Questions 1 / 3" || fail "$1: the lost answer is counted as answered: $(exam_text)"
  expect_eq "$(held $number)" 50 "$1: what the portal holds of the lost number"
  # The end dialog counts as the paper does, and the exam goes on.
  click_when "End exam" "button.btn.danger:not(.dlg-confirm)"
  wait_for "exam_text | grep -qF 'You have answered 1 of 3 questions.'" 10 || fail "$1: the end dialog counts the lost answer: $(exam_text)"
  click_when "Continue exam" ".dlg-cancel"
}

# --- the first launch: the choice reaches the portal, the number's second value only this computer
into_the_room
click_when "C" "button.q-key"
wait_for "[ \"\$(held $choice)\" = C ]" 20 || fail "the choice did not reach the portal: $(portal)"
click_when "Next"
number_field 50
wait_for "[ \"\$(held $number)\" = 50 ]" 20 || fail "the number did not reach the portal: $(portal)"
portal_refuses_answers
number_field 51
wait_for "[ -n \"\$(unsent $number)\" ] && jq -e '.value == \"51\"' \"\$(unsent $number)\"" 20 \
  || fail "the number is not among the unsent answers: $(find "$XDG_DATA_HOME" -path '*outbox*')"
! exam_text | grep -qF "could not be read back" || fail "a lost answer is named before anything was lost: $(exam_text)"

# --- the crash, and the kept answer damaged -------------------------------------------------
kill_client_within "the room" 0 500
fake POST /__fake/exam -H 'Content-Type: application/json' --data-binary '{"clearFaults": true}' >/dev/null
answer=$(unsent "$number")
: >"$answer"

# --- the next launch: the exam opened again -------------------------------------------------
relaunch_into_the_room "the first launch after the crash"
expect_number_named_lost "the first launch after the crash"
grep -qF "an unsent answer at $answer would not parse and was dropped: " "$log_file" \
  || fail "the damaged answer is not named in the log: $(grep -F outbox "$log_file")"
[ ! -e "$answer" ] || fail "the damaged unsent answer was kept: $answer"

# --- ended and launched again before the number is answered again: still named -------------
stop_client
relaunch_into_the_room "the second launch"
expect_number_named_lost "the second launch"

# --- answered again, it is no longer lost ---------------------------------------------------
click_when "2" "button.nav-cell"
number_field 52
wait_for "[ \"\$(held $number)\" = 52 ]" 30 || fail "the number answered again did not go out: $(portal)"
wait_for "! exam_text | grep -qF 'could not be read back'" 10 || fail "the question answered again is still named as lost: $(exam_text)"
exam_text | grep -qF "Questions 2 / 3" || fail "the number answered again is not counted: $(exam_text)"
listing=$(wd_invoke exam_outbox_pending "$(jq -n --arg a "$app" '{applicationId: $a}')")
jq -e '.ok.unreadable == []' <<<"$listing" >/dev/null || fail "the number answered again is still listed as lost: $listing"

# --- the hand-in leaves nothing of the application's answers for a later launch to name ------
click_when "End exam" "button.btn.danger:not(.dlg-confirm)"
click_when "End exam" ".dlg-confirm"
expect_exam_route aftermath 60
wait_for "[ -z \"\$(find \"\$XDG_DATA_HOME\" -path '*/outbox/$app*')\" ]" 20 \
  || fail "the handed-in exam's outbox is still on disk: $(find "$XDG_DATA_HOME" -path "*/outbox/$app*")"
stop_client
expect_no_missing_commands
echo ok
