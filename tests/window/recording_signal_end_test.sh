#!/usr/bin/env bash
# A logout or a shutdown (SIGTERM) while the screen and a camera record: no guard can ask the
# student then, so the program ends past them, at once and with the signal's status, saying so;
# the recording is left on disk as a kill would leave it, and the next launch's sweep sends it
# whole.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/recording.sh"

app=app-signal-end
recording_client_in "$app"
kill -TERM "$(client_pid)"
wait_for "[ -s '$SANDBOX/exit-status' ]" 60 || fail "the client did not end"
expect_eq "$(cat "$SANDBOX/exit-status")" 143 "the client's end ($(tail -c 2000 "$SANDBOX/client.err"))"
grep -qE "\[quit\] ended by SIGTERM: every page write on disk; (the recording|[0-9]+ open recording stretch\(es\)) left on disk for the next launch's sweep" \
  "$log_file" || fail "the end is not in the log: $(grep -F '[quit]' "$log_file")"
expect_captures_ended SIGTERM
wd_stop
[ -n "$(stretches_on_disk "$app")" ] || fail "the recording was not left on disk"
note_crash "$app"
relaunch_and_recover "$app" SIGTERM
expect_no_missing_commands
echo ok
