#!/usr/bin/env bash
# What the student sees while an end waits for the page's writes on a slow disk (every flush
# held 250 ms): the windows give way to a small "Saving your answers…" one, and the program
# keeps answering meanwhile, its page's scripts included. When the wait's bound runs out first,
# the log names each answer it left unwritten. A kill in the middle of a write leaves its
# temporary, which the next launch takes as the answer it holds.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/recording.sh"
trap 'wd_stop' EXIT

app=app-quit-wait
source "$(dirname "$0")/slow_disk.sh"

put_forty_and_wait_for_the_first() {
  put_forty
  wait_for "[ \"\$(answers_on_disk)\" -ge 1 ]" 30 || fail "no answer reached the disk"
}
notice_shown() { xdotool search --onlyvisible --name '^Saving your answers…$' >/dev/null; }
ended() { [ -s "$SANDBOX/exit-status" ]; }

# --- the menu's Quit: the notice, and the page answered while the writes are waited for --------
wd_start
put_forty_and_wait_for_the_first
activate quit
wait_for notice_shown 10 || fail "no notice while the exit waits: $(xdotool search --onlyvisible --name . getwindowname %@ 2>&1)"
[ -z "$(main_window_id)" ] || fail "the desk is still shown while the exit waits"
answered=$(wd_js 'return 6 * 7')
still_writing=$(( $(answers_on_disk) < 40 ))
expect_eq "$answered" 42 "a script in the page during the wait"
ended && fail "the client ended before the script was answered"
[ "$still_writing" = 1 ] || fail "the writes were all on disk when the script was answered: the wait was not under way"
wait_for ended 60 || fail "the client did not quit"
expect_eq "$(cat "$SANDBOX/exit-status")" 0 "the client's end"
wd_stop
expect_eq "$(answers_on_disk)" 40 "answers on disk after the quit"

# --- the bound cut short: what was left is named, and the next launch clears its leftovers -----
rm -rf "$outbox" "$SANDBOX/exit-status"
export CORVANTIS_TEST_PAGE_WRITES_BOUND_MS=1500
wd_fresh_start
put_forty_and_wait_for_the_first
kill -TERM "$(client_pid)"
wait_for ended 60 || fail "the client did not end"
expect_eq "$(cat "$SANDBOX/exit-status")" 143 "the client's end ($(tail -c 2000 "$SANDBOX/client.err"))"
wd_stop
left_line=$(grep -F "[quit] quitting with " "$log_file" | tail -n 1)
[[ $left_line =~ quitting\ with\ ([0-9]+)\ page\ write\(s\)\ not\ yet\ on\ disk:\ ([0-9]+)\ unsent\ answer\(s\)\ \((.*)\)$ ]] \
  || fail "the exit did not name what it left: $(grep -F '[quit]' "$log_file")"
left=${BASH_REMATCH[1]} named=${BASH_REMATCH[3]}
expect_eq "$(tr ',' '\n' <<<"$named" | wc -l)" "$left" "the answers named in: $left_line"
on_disk=$(answers_on_disk)
[ "$on_disk" -lt 40 ] || fail "every answer was on disk: the bound was not cut short"
[ $((on_disk + left)) -ge 40 ] || fail "$on_disk answers on disk and $left named left: some went unnamed"
for ((q = 0; q < 40; q++)); do
  [ -f "$outbox/q$q.json" ] || grep -qF " $app/q$q," <<<" $named," || fail "q$q is neither on disk nor named: $left_line"
done
grep -qF "[quit] ended by SIGTERM: $left page write(s) not on disk" "$log_file" \
  || fail "the end is not in the log: $(grep -F '[quit]' "$log_file")"

# --- a kill in the middle of a write: the next launch takes the whole temporary it left ----------
# The kill comes at the next answer whose temporary is whole on the disk and not yet renamed, once
# the first answers are in place: a kill sent from here could land between two writes.
unset CORVANTIS_TEST_PAGE_WRITES_BOUND_MS
rm -rf "$outbox" "$SANDBOX/exit-status"
export CORVANTIS_TEST_CRASH_AT="outbox-temporary@$SANDBOX/kill-mid-write"
wd_fresh_start
put_forty_and_wait_for_the_first
touch "$SANDBOX/kill-mid-write"
wait_for ended 20 || fail "the client did not end at a write's temporary"
unset CORVANTIS_TEST_CRASH_AT
wd_stop
cut=$(find "$outbox" -name '*.json.tmp' | head -n 1)
[ -n "$cut" ] || fail "the kill left no temporary"
taken=${cut%.tmp}
[ ! -e "$taken" ] || fail "the cut write was already in place"
since=$(($(wc -l <"$log_file") + 1))
wd_fresh_start
wd_stop
expect_eq "$(find "$outbox" -name '*.tmp')" "" "temporaries after the next launch"
q=$(basename "$taken" .json)
expect_eq "$(jq -r .value "$taken")" "answer ${q#q}" "the answer the cut write held"
tail -n "+$since" "$log_file" | grep -qF "a write cut short by the program's end left $cut whole; it was taken as $q.json" \
  || fail "the taken answer is not in the log: $(tail -n "+$since" "$log_file" | grep -F '[exam]')"
echo ok
