#!/usr/bin/env bash
# The screen stretch's folder removed while the screen records, and a logout (SIGTERM) at once,
# before the screen's next chunk could show the capture that the folder went (the screen sends
# chunks far less often than a camera):
# - the end past the guards still makes the folder again with the loss recorded, so that the
#   session is named on disk for the next launch;
# - the next launch's sweep finalises it `completed` with what storage held, the loss counted in
#   `dropped`, and leaves nothing on disk.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/recording.sh"
need_sidecar

app=app-gone-at-end
part_bytes=16384
recording_client_in "$app"
screen=$(session_of screen)
wait_for "[ \"\$(parts_stored '$(key_of screen)')\" -ge 1 ]" 60 || fail "no part of the screen reached the storage"
manifest=$(find "$XDG_DATA_HOME" -path "*/Recording/$app/*/$screen/manifest.json" | head -n 1)
[ -n "$manifest" ] || fail "no stretch on disk for $screen"
folder=$(dirname "$manifest")
pid=$(client_pid)
[ -n "$pid" ] || fail "the client's process is not found"

# Right after the journal took a chunk of the screen, so that the next one is as far off as it
# gets: the folder gone at once, as one rename, and the signal straight after.
appended=$streams/$screen.appended
size=$(stat -c %s "$appended")
for ((i = 0; i < 6000; i++)); do
  [ "$(stat -c %s "$appended")" != "$size" ] && break
  sleep 0.005
done
[ "$(stat -c %s "$appended")" != "$size" ] || fail "the screen's journal took no more chunks"
mv "$folder" "$SANDBOX/removed-stretch"
kill -TERM "$pid"
rm -rf "$SANDBOX/removed-stretch"
wait_for "[ -s '$SANDBOX/exit-status' ]" 60 || fail "the client did not end"
expect_eq "$(cat "$SANDBOX/exit-status")" 143 "the client's end"
expect_captures_ended SIGTERM
wd_stop
[ -f "$folder/manifest.json" ] || fail "$screen: nothing on disk for the next launch to finalise it by"
ends_at_loss "$screen"
note_crash "$app"
relaunch_and_recover "$app" "the folder removed at the end"
finalized=$(app_sessions "$app" | jq -c --arg f "$screen" '.[] | select(.sessionId == $f) | .finalized')
jq -e '.status == "completed" and .dropped >= 1' <<<"$finalized" >/dev/null ||
  fail "$screen: not finalised with what storage holds and the loss counted: $finalized"
expect_no_missing_commands
echo ok
