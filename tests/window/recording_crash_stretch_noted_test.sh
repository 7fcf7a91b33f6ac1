#!/usr/bin/env bash
# A client killed just after its slots' sessions were opened, before any capture began, leaves
# no session open on the server: each is on the disk as a stretch from the start's answer on,
# and the next launch's sweep finalises every session the service opened and removes the
# stretches.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/recording.sh"

app=app-noted
recording_services_start
recording_env
note_exits

# Killed once both slots' stretches are noted: the screen's and the camera's.
export CORVANTIS_TEST_CRASH_AT=stretch-noted:2
wd_fresh_start
sign_in_and_enter
prepare_and_start "$app" nowait
wait_for "[ -s '$SANDBOX/exit-status' ]" 120 || fail "the client did not reach its crash point"
expect_eq "$(cat "$SANDBOX/exit-status")" 137 "the client's end"
grep -q "crash point stretch-noted reached" "$SANDBOX/client.err" || fail "killed elsewhere: $(tail -5 "$SANDBOX/client.err")"
wd_stop
unset CORVANTIS_TEST_CRASH_AT

sessions() { fake GET /__fake/uploads | jq -c --arg a "$app" '[.recordingSessions[] | select(.applicationId == $a)]'; }
expect_eq "$(sessions | jq length)" 2 "sessions the service opened: $(sessions)"
[ "$(sessions | jq '[.[] | select(.finalized == null)] | length')" = 2 ] || fail "a session was closed before the crash: $(sessions)"
[ "$(stretches_on_disk "$app" | wc -l)" = 2 ] || fail "the opened sessions are not on disk: $(stretches_on_disk "$app")"

# The next launch: the sweep restores the stored sign-in itself and closes both.
rm -f "$SANDBOX/exit-status"
wd_fresh_start
wd_invoke recording_drain_abandoned '{}' >/dev/null
wait_for "[ -z \"\$(stretches_on_disk '$app')\" ]" 90 || fail "still on disk after the sweep: $(stretches_on_disk "$app")"
[ "$(sessions | jq '[.[] | select(.finalized != null)] | length')" = 2 ] || fail "a session stayed open on the server: $(sessions)"
stop_client
expect_no_missing_commands
echo ok
