#!/usr/bin/env bash
# The end of a recording in the real client: the capture sidecar records the Xvfb screen and
# the test camera, the local fake is the recording service and its object storage.
# - both slots record, their parts cut at the size the service asked for;
# - the hand-in answers once per slot, and afterwards the storage holds, per slot, exactly the
#   stream the sidecar wrote (compared byte for byte with the copy test builds keep); the
#   stretch directories are gone and nothing holds a quit;
# - "quit anyway" while a second recording cannot send its parts (the storage stalls): the
#   client exits 0 within its bound, the stretches stay on disk, and the next launch's sweep
#   delivers them whole;
# - no "Command … not found" line in the log.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/recording.sh"

# Parts of 16 KiB: the screen, which writes little, fills its first two in seconds, not a
# minute.
part_bytes=16384
recording_client_in app-end

sessions=$(fake GET /__fake/uploads | jq -c '[.recordingSessions[] | select(.applicationId == "app-end")]')
expect_eq "$(jq -c '[.[].slot] | sort' <<<"$sessions")" '["cam-1","screen"]' "one session per slot"
for key in $(jq -r '.[].key' <<<"$sessions"); do
  wait_for "[ \"\$(parts_stored '$key')\" -ge 2 ]" 60 || fail "no parts of $key reached the storage"
done

finished=$(wd_invoke recording_finish '{kind: "hand-in"}')
jq -e '.ok | keys == ["cam-1", "screen"] and all(.[]; .status == "completed" and .dropped == 0)' <<<"$finished" >/dev/null \
  || fail "recording_finish: $finished"

expect_whole_streams app-end 1
[ -z "$(stretches_on_disk app-end)" ] || fail "stretches left on disk: $(stretches_on_disk app-end)"
expect_eq "$(wd_invoke recording_state '{}' | jq -c '.ok.running')" false "the recording after the hand-in"
expect_no_missing_commands

# Quit anyway while the storage stalls every part: nothing waits for what is still unsent.
prepare_and_start app-quit
fake POST /__fake/storage -H 'Content-Type: application/json' \
  --data-binary '{"faults": [{"method": "PUT", "times": 100000, "hangMs": 15000}]}' >/dev/null
rm -f "$SANDBOX/exit-status"
wd_invoke recording_quit_anyway '{}' >/dev/null || true
wait_for "[ -s '$SANDBOX/exit-status' ]" 20 || fail "quit anyway did not end the client"
expect_eq "$(cat "$SANDBOX/exit-status")" 0 \
  "the client's end after quit anyway (the end of its error output: $(tail -c 2000 "$SANDBOX/client.err" 2>/dev/null))"
grep -q "\[quit\] quitting with" "$log_file" || fail "no quit line"
[ -n "$(stretches_on_disk app-quit)" ] || fail "quit anyway left nothing on disk for the next launch"
wd_stop
fake POST /__fake/storage -H 'Content-Type: application/json' --data-binary '{"clearFaults": true}' >/dev/null

# The next launch sends what was left.
rm -f "$SANDBOX/exit-status"
wd_fresh_start
wd_invoke recording_drain_abandoned '{}' >/dev/null
wait_for "[ -z \"\$(stretches_on_disk app-quit)\" ]" 90 || fail "still on disk after the sweep: $(stretches_on_disk app-quit)"
expect_whole_streams app-quit 2
echo ok
