#!/usr/bin/env bash
# A quit while the page's answers still wait for a slow disk: with every flush of the page's own
# files held 250 ms, forty answers put at once and the menu's Quit once the first is on disk, the client
# exits 0 with all forty on disk, whole, and no temporary file left. The same quit with nothing
# queued is not held for the page's writes at all.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/recording.sh"
trap 'wd_stop' EXIT

app=app-slow-disk
outbox=$XDG_DATA_HOME/org.selvane.corvantis.desktop/outbox/$app
export CORVANTIS_TEST_FLUSH_DELAY_MS=250
note_exits

answers_on_disk() { find "$outbox" -name '*.json' 2>/dev/null | wc -l; }
temporaries() { find "$outbox" -name '*.tmp' 2>/dev/null; }
quit_and_expect_exit_0() {
  activate quit
  wait_for "[ -s '$SANDBOX/exit-status' ]" 60 || fail "the client did not quit"
  expect_eq "$(cat "$SANDBOX/exit-status")" 0 "the client's end (its error output: $(tail -c 2000 "$SANDBOX/client.err" 2>/dev/null))"
  wd_stop
}

# --- forty answers at once, the menu's Quit once the first is on disk --------------------
wd_start
wd_js "for (let q = 0; q < 40; q++) window.__corvantis.invoke('exam_outbox_put', {applicationId: '$app', questionId: 'q' + q, value: 'answer ' + q}); return null" >/dev/null
# The menu's Quit as soon as the writes are under way: the first answer is on disk.
wait_for "[ \"\$(answers_on_disk)\" -ge 1 ]" 30 || fail "no answer reached the disk"
at_quit=$(answers_on_disk)
[ "$at_quit" -lt 40 ] || fail "all forty answers were on disk before the quit: the disk was not slow"
quit_and_expect_exit_0
expect_eq "$(answers_on_disk)" 40 "answers on disk after the quit ($at_quit at the quit)"
expect_eq "$(temporaries)" "" "temporary files left"
for ((q = 0; q < 40; q++)); do
  expect_eq "$(jq -r .value "$outbox/q$q.json")" "answer $q" "the answer to q$q"
done
grep -qE "\[quit\] waited for [0-9]+ page write\(s\) to reach the disk" "$log_file" \
  || fail "the exit did not say it waited for the page's writes"

# --- the same quit with every write answered: the exit does not wait for the page's writes ----
rm -f "$SANDBOX/exit-status"
wd_fresh_start
expect_eq "$(wd_invoke exam_outbox_put "{applicationId: \"$app\", questionId: \"late\", value: \"L\"}")" '{"ok":null}' \
  "a last answer"
since=$(($(wc -l <"$log_file") + 1))
quit_and_expect_exit_0
exit_lines=$(tail -n "+$since" "$log_file")
if grep -F "page write" <<<"$exit_lines"; then fail "the exit was held for page writes with none queued"; fi
expect_eq "$(jq -r .value "$outbox/late.json")" L "the last answer"
expect_eq "$(temporaries)" "" "temporary files left"
echo ok
