#!/usr/bin/env bash
# A disk slower than the exit's bound for the page's writes (slow_disk.sh, the bound cut to
# 1.5 s): the end leaves answers that never reached the disk, and the log names them; the next
# launch names exactly those to the page as answers this computer lost (as it names an answer
# it cannot read back), so the room can tell the student which to answer again, and an answer
# given again is no longer named. The last few questions had an earlier answer on disk: it is
# not sent again at the next launch as if it were the student's last. Then, in the demo exam's
# room, an essay whose new words the bound cut off in its draft as well as in its unsent answer:
# the next launch names its question as the others are named, and the older text both files
# still hold is not sent in its place.
set -euo pipefail
source "$(dirname "$0")/demo_exam.sh"
source "$(dirname "$0")/exam_room.sh"
source "$(dirname "$0")/slow_disk.sh"
export CORVANTIS_TEST_PAGE_WRITES_BOUND_MS=1500

pending() { wd_invoke exam_outbox_pending "{applicationId: \"$app\"}"; }
# The questions of the forty whose answer on disk is not the last one given, sorted as the
# listing sorts them.
missing() {
  local q
  for ((q = 0; q < 40; q++)); do
    [ "$(jq -r .value "$outbox/q$q.json" 2>/dev/null)" = "answer $q" ] || echo "q$q"
  done | sort | jq -Rsc 'split("\n")[:-1]'
}

rm -f "$SANDBOX/exit-status"
wd_fresh_start
since=$(($(wc -l <"$log_file") + 1))
wd_js "for (let q = 36; q < 40; q++) window.__corvantis.invoke('exam_outbox_put', {applicationId: '$app', questionId: 'q' + q, value: 'earlier ' + q}); return null" >/dev/null
wait_for "[ \"\$(answers_on_disk)\" -ge 4 ]" 30 || fail "the earlier answers did not reach the disk"
put_forty
wait_for "[ \"\$(answers_on_disk)\" -ge 1 ]" 30 || fail "no answer reached the disk"
kill -TERM "$(client_pid)"
wait_for "[ -s '$SANDBOX/exit-status' ]" 60 || fail "the client did not end"
expect_eq "$(cat "$SANDBOX/exit-status")" 143 "the client's end ($(tail -c 2000 "$SANDBOX/client.err"))"
wd_stop
tail -n "+$since" "$log_file" | grep -qE "\[quit\] quitting with [0-9]+ page write\(s\) not yet on disk: [0-9]+ unsent answer\(s\) \($app/q" \
  || fail "the exit did not name what it left: $(tail -n "+$since" "$log_file" | grep -F '[quit]')"

# --- the next launch ------------------------------------------------------------------------
rm -f "$SANDBOX/exit-status"
wd_fresh_start
# After the launch's sweep, which takes a write cut short whole as its answer.
lost=$(missing)
[ "$(jq length <<<"$lost")" -gt 0 ] || fail "every answer reached the disk within the bound: the disk was not slow enough"
expect_eq "$(pending | jq -c '.ok.unreadable')" "$lost" "the answers named as lost at the next launch"
expect_eq "$(pending | jq '.ok.answers | length')" "$((40 - $(jq length <<<"$lost")))" "the answers kept"
expect_eq "$(pending | jq -c '[.ok.answers[].value | select(startswith("earlier"))]')" "[]" "earlier answers sent again"
expect_eq "$(temporaries)" "" "temporary files left"
again=$(jq -r '.[0]' <<<"$lost")
expect_eq "$(wd_invoke exam_outbox_put "{applicationId: \"$app\", questionId: \"$again\", value: \"again\"}")" '{"ok":null}' \
  "an answer given again"
expect_eq "$(pending | jq -c '.ok.unreadable')" "$(jq -c '.[1:]' <<<"$lost")" "the answers named after one was given again"

# --- an essay whose draft the bound cut off too ----------------------------------------------
stop_client
rm -rf "$outbox" "$drafts" "$SANDBOX/exit-status"
essay_text="An essay kept on this computer, in its draft as well"
later_text="$essay_text, and the words typed as the end came"
reserve_port wd_port
wd_url=http://127.0.0.1:$wd_port
into_the_room
portal_refuses_answers
before=$(held "$essay")
typed=$(essay_in_one_input "$essay_text")
expect_eq "$typed" true "the essay typed ($(exam_text))"
wait_for "[ \"\$(kept_answer $essay)\" = '$essay_text' ] && [ \"\$(kept_draft $essay)\" = '$essay_text' ]" 30 \
  || fail "the essay is not on disk: unsent '$(kept_answer "$essay")', draft '$(kept_draft "$essay")'"
# Both lanes held up for longer than the bound (forty answers, twenty drafts of other questions),
# then the essay's new words, and the end at once.
since=$(($(wc -l <"$log_file") + 1))
typed=$(exam_js "for (let q = 0; q < 40; q++) window.__corvantis.invoke('exam_outbox_put', {applicationId: '$app', questionId: 'q' + q, value: 'answer ' + q});
  for (let d = 0; d < 20; d++) window.__corvantis.invoke('exam_draft_set', {applicationId: '$app', questionId: 'e' + d, text: 'essay ' + d});
  const essay = document.querySelector('textarea.essay-field');
  essay.value = $(jq -n --arg t "$later_text" '$t'); essay.dispatchEvent(new Event('input', {bubbles: true}));
  return true" | jq -r '.ok // .err')
expect_eq "$typed" true "the essay's new words ($(exam_text))"
kill -TERM "$(client_pid)"
wait_for "[ -s '$SANDBOX/exit-status' ]" 60 || fail "the client did not end"
expect_eq "$(cat "$SANDBOX/exit-status")" 143 "the client's end ($(tail -c 2000 "$SANDBOX/client.err"))"
wd_stop
tail -n "+$since" "$log_file" | grep -F "[quit] quitting with" | grep -qF "$app/$essay" \
  || fail "the exit did not name the essay among what it left: $(tail -n "+$since" "$log_file" | grep -F '[quit]')"
[ "$(kept_answer "$essay")" = "$essay_text" ] && [ "$(kept_draft "$essay")" = "$essay_text" ] \
  || fail "the bound did not cut the essay's new words off in both files: unsent '$(kept_answer "$essay")', draft '$(kept_draft "$essay")'"

# --- the next launch: the essay named, its older text not sent ------------------------------
unset CORVANTIS_TEST_FLUSH_DELAY_MS
fake POST /__fake/exam -H 'Content-Type: application/json' --data-binary '{"clearFaults": true}' >/dev/null
relaunch_into_the_room "the launch after the end"
named="Your answer to question 3 could not be read back from this computer. Please answer it again."
wait_for "exam_text | grep -qF '$named'" 30 || fail "the room does not name the essay whose new words were cut off: $(exam_text)"
# A number typed now goes to the portal after the same typing pause as anything the launch
# restored: once the portal holds it, a restored essay would have gone before it. Nothing did.
click_when "2" "button.nav-cell"
number_field 4242
wait_for "[ \"\$(held $number)\" = 4242 ]" 20 || fail "the number typed after the launch did not reach the portal: $(portal)"
expect_eq "$(held "$essay")" "$before" "what the portal holds of the essay after the launch"
stop_client
expect_no_missing_commands
echo ok
