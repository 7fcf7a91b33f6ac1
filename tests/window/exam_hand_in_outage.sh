# A hand-in while the link to the services is down, for the window tests that sit it. In the
# demo exam's room a choice reaches the portal, then the link to the fake is cut (link_cut.sh),
# the choice changed or not ($1: the key pressed while the link is down, none when empty) and
# the exam ended: the hand-in does not get through, and the room stays on the paper saying
# that the connection is down. About 15 s later (never before the hand-in has failed) the link
# comes back and, with nothing pressed, the exam is handed in: the portal holds the hand-in and
# the last answer (sent first), and the window goes on to the aftermath.
source "$(dirname "${BASH_SOURCE[0]}")/demo_exam.sh"
source "$(dirname "${BASH_SOURCE[0]}")/link_cut.sh"
source "$(dirname "${BASH_SOURCE[0]}")/exam_room.sh"

hand_in_through_an_outage() {
  local while_down=${1:-} last=C
  local down_sentence="We could not hand your exam in because the connection is down"
  handed_in() { portal | jq -r --arg a "$app" '.applications[] | select(.applicationId == $a) | .submitDate'; }

  # --- into the room, one answer with the portal ---------------------------------------------
  into_the_room
  click_when "C" "button.q-key"
  wait_for "[ \"\$(held $choice)\" = C ]" 30 || fail "the choice did not reach the portal: $(portal)"

  # --- the outage: the hand-in does not get through -------------------------------------------
  cut_link
  cut_at=$SECONDS
  if [ -n "$while_down" ]; then
    # The changed choice cannot reach the portal: it is kept here, and the hand-in sends it first.
    click_when "$while_down" "button.q-key"
    last=$while_down
  fi
  click_when "End exam" "button.btn.danger:not(.dlg-confirm)"
  click_when "End exam" ".dlg-confirm"
  # The hand-in fails when the link's packets are refused, or at the latest when the request's own
  # 30 s limit ends it (a connection left open can wait that long), so the wait covers that limit.
  wait_for "exam_text | grep -qF '$down_sentence'" 45 || fail "the room does not say the connection is down: $(exam_text)"
  # Down a while longer, so that the room's looks for the portal fail too (the fake, the portal's
  # record included, cannot be asked meanwhile).
  sleep $((15 - (SECONDS - cut_at) > 5 ? 15 - (SECONDS - cut_at) : 5))
  expect_eq "$(exam_route)" "#/exam/room" "the exam window while the link is down"
  exam_text | grep -qF "$down_sentence" || fail "the room no longer says the connection is down: $(exam_text)"

  # --- the link comes back: handed in with no press -------------------------------------------
  restore_link
  # The room looks for the portal at most 15 s apart, then hands in (the recording's finish too).
  expect_exam_route aftermath 60
  [ "$(handed_in)" != null ] || fail "the portal did not take the hand-in: $(portal)"
  expect_eq "$(held $choice)" "$last" "the answer the handed-in exam holds"
  expect_no_missing_commands
}
