#!/usr/bin/env bash
# The whole recording store removed while the screen and a camera record (a cleaning tool
# that empties the data folder), then a logout (SIGTERM) once both stretches have seen it:
# - both stretches end there, each with its loss logged as its folder's, and each is made
#   again on disk, unfinished, so that it is not forgotten;
# - the next launch's sweep finalises both removed sessions exactly once, `completed` with
#   what storage held and the loss counted in `dropped`, and leaves nothing on disk;
# - the launch after it finds nothing more to finalise.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/recording.sh"
need_sidecar

app=app-store-gone
part_bytes=16384
recording_client_in "$app"
cam=$(session_of cam-1) screen=$(session_of screen)
wait_for "[ \"\$(parts_stored '$(key_of cam-1)')\" -ge 2 ] && [ \"\$(parts_stored '$(key_of screen)')\" -ge 2 ]" 60 ||
  fail "no parts of both sources reached the storage"

manifest=$(find "$XDG_DATA_HOME" -path "*/Recording/$app/*/$cam/manifest.json" | head -n 1)
[ -n "$manifest" ] || fail "no stretch on disk for $cam"
store=$(dirname "$(dirname "$(dirname "$(dirname "$manifest")")")")
[ "$(basename "$store")" = Recording ] || fail "not the recording store: $store"
# Gone at once, as one rename.
mv "$store" "$SANDBOX/removed-store"
rm -rf "$SANDBOX/removed-store"
for id in "$cam" "$screen"; do
  wait_for_log "$id: the journal" 30
  grep -F "$id: the journal" "$log_file" | grep -qF "went with the stretch's folder" ||
    fail "$id: the removed folder was not logged as such: $(grep -F "$id" "$log_file" | tail -n 5)"
done

kill -TERM "$(client_pid)"
wait_for "[ -s '$SANDBOX/exit-status' ]" 60 || fail "the client did not end"
expect_eq "$(cat "$SANDBOX/exit-status")" 143 "the client's end"
expect_captures_ended SIGTERM
wd_stop
# A stretch the running program already closed and finalised (its source started again in a new
# one before the signal) has nothing left on disk; any other is there for the next launch.
finalized_of() { app_sessions "$app" | jq -c --arg f "$1" '.[] | select(.sessionId == $f) | .finalized'; }
for id in "$cam" "$screen"; do
  [ -n "$(find "$XDG_DATA_HOME" -path "*/Recording/$app/*/$id/manifest.json")" ] ||
    jq -e '.status == "completed"' <<<"$(finalized_of "$id")" >/dev/null ||
    fail "$id: nothing on disk for the next launch to finalise it by"
  ends_at_loss "$id"
done
note_crash "$app"
relaunch_and_recover "$app" "the store removed"
for id in "$cam" "$screen"; do
  finalized=$(finalized_of "$id")
  jq -e '.status == "completed" and .dropped >= 1' <<<"$finalized" >/dev/null ||
    fail "$id: not finalised with what storage holds and the loss counted: $finalized"
done

# A second launch: nothing is left to finalise, and nothing is finalised again.
before=$(app_sessions "$app" | jq -c '[.[] | {sessionId, finalizeRequests}]')
wd_fresh_start
expect_eq "$(wd_invoke recording_drain_abandoned '{}' | jq -c .ok)" 0 "stretches the second launch finalised"
stop_client
expect_eq "$(app_sessions "$app" | jq -c '[.[] | {sessionId, finalizeRequests}]')" "$before" "finalize requests after the second launch"
[ -z "$(stretches_on_disk "$app")" ] || fail "left on disk: $(stretches_on_disk "$app")"
expect_no_missing_commands
echo ok
