#!/usr/bin/env bash
# Shortening an essay on a slow disk: with every flush of the page's own files held 250 ms and the
# portal refusing answers, an essay typed and kept (as its unsent answer and as its draft), then
# forty other answers queued and the essay shortened by backspaces, one key an input, and the
# client killed by SIGKILL 1.5 s later. The answers' lane is still writing the forty, so the
# essay's unsent answer on disk is the long text, while the draft's lane has written the short
# one; the next launch gives the portal the short text, the newer, not the longer.
set -euo pipefail
source "$(dirname "$0")/demo_exam.sh"
source "$(dirname "$0")/exam_room.sh"
source "$(dirname "$0")/slow_disk.sh"

long_text="An essay written in full, and then its last sentence deleted again, key by key"
short_text="An essay written in full"

into_the_room
portal_refuses_answers
# On to the essay (the third question), and its text in one input.
typed=$(essay_in_one_input "$long_text")
expect_eq "$typed" true "the essay typed ($(exam_text))"
wait_for "[ \"\$(kept_answer $essay)\" = '$long_text' ] && [ \"\$(kept_draft $essay)\" = '$long_text' ]" 30 \
  || fail "the long essay is not on disk: unsent '$(kept_answer "$essay")', draft '$(kept_draft "$essay")'"

# Forty answers for the answers' lane, then the backspaces, in one script.
keys=$(exam_js "for (let q = 0; q < 40; q++) window.__corvantis.invoke('exam_outbox_put', {applicationId: '$app', questionId: 'q' + q, value: 'answer ' + q});
  const essay = document.querySelector('textarea.essay-field');
  const text = $(jq -n --arg t "$long_text" '$t');
  let n = text.length;
  while (n > $(jq -n --arg t "$short_text" '$t | length')) { essay.value = text.slice(0, --n); essay.dispatchEvent(new Event('input', {bubbles: true})); }
  return text.length - n" | jq -r '.ok // .err')
expect_eq "$keys" $((${#long_text} - ${#short_text})) "the backspaces pressed ($(exam_text))"
# The kill once the draft's lane has the short text, while the answers' lane still works through
# the forty before the essay's.
wait_for "[ \"\$(kept_draft $essay)\" = '$short_text' ]" 20 \
  || fail "the short text did not reach the draft: '$(kept_draft "$essay")'"
kill -KILL "$(client_pid)"
wait_for "[ -s '$SANDBOX/exit-status' ]" 20 || fail "the killed client did not end"
expect_eq "$(cat "$SANDBOX/exit-status")" 137 "the killed client's end"
wd_stop
# What the kill left: the lanes apart, as a slow disk holds them.
[ "$(kept_draft "$essay")" = "$short_text" ] && [ "$(kept_answer "$essay")" = "$long_text" ] \
  || fail "the disk did not hold the two apart: unsent '$(kept_answer "$essay")', draft '$(kept_draft "$essay")' (the disk was not slow, or the draft's lane was)"

# --- the next launch gives the portal the newer text --------------------------------------------
unset CORVANTIS_TEST_FLUSH_DELAY_MS
fake POST /__fake/exam -H 'Content-Type: application/json' --data-binary '{"clearFaults": true}' >/dev/null
relaunch_into_the_room "the launch after the kill"
wait_for "[ \"\$(held $essay)\" = '$short_text' ]" 30 \
  || fail "the next launch gave the portal '$(held "$essay")', not the short text the student left"
wait_for "[ -z \"\$(unsent $essay)\" ]" 20 || fail "the sent essay stays unsent on disk"
stop_client
expect_no_missing_commands
echo ok
