#!/usr/bin/env bash
# A disk slower than the exit's bound for the page's writes (slow_disk.sh, the bound cut to
# 1.5 s): the end leaves answers that never reached the disk, and the log names them; the next
# launch names exactly those to the page as answers this computer lost (as it names an answer
# it cannot read back), so the room can tell the student which to answer again, and an answer
# given again is no longer named. The last few questions had an earlier answer on disk: it is
# not sent again at the next launch as if it were the student's last.
set -euo pipefail
source "$(dirname "$0")/slow_disk_end.sh"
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
echo ok
