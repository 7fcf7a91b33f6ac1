#!/usr/bin/env bash
# An end while the page's writes still wait for a slow disk (slow_disk.sh): with every flush of
# the page's own files held 250 ms, forty answers put at once and the client ended once the
# first is on disk, by the menu's Quit, all forty are on disk, whole, with no temporary file
# left. The menu's Quit with nothing queued is not held for the page's writes at all. (The rows
# of the display's loss, of signals, drafts, a relaunch and the bound are in the
# exam_quit_slow_disk_*_test.sh beside it.)
set -euo pipefail
source "$(dirname "$0")/slow_disk_end.sh"

row menu

# --- the menu's Quit with every write answered: the exit does not wait for the page's writes ----
rm -f "$SANDBOX/exit-status"
wd_fresh_start
expect_eq "$(wd_invoke exam_outbox_put "{applicationId: \"$app\", questionId: \"late\", value: \"L\"}")" '{"ok":null}' \
  "a last answer"
since=$(($(wc -l <"$log_file") + 1))
activate quit
wait_for "[ -s '$SANDBOX/exit-status' ]" 60 || fail "the client did not quit"
expect_eq "$(cat "$SANDBOX/exit-status")" 0 "the client's end"
wd_stop
exit_lines=$(tail -n "+$since" "$log_file")
if grep -F "page write" <<<"$exit_lines"; then fail "the exit was held for page writes with none queued"; fi
expect_eq "$(jq -r .value "$outbox/late.json")" L "the last answer"
expect_eq "$(temporaries)" "" "temporary files left"

echo ok
