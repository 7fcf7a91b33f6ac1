#!/usr/bin/env bash
# A client killed from outside by SIGKILL at a random moment of the hand-in of a recording of
# the screen and a camera (the capture ending, the last parts going out, the finalize): the
# next launch's sweep finalises what the crash left unfinished, each session exactly once
# more, and storage holds each session's stream as the sidecar wrote it, up to at least
# every byte its journal took. A hand-in takes from half a second to over two (the screen's
# capture is at times slow to end), so a moment drawn from a fixed range would often come after
# it: the kill comes at the drawn moment or, should that be later, as soon as the first of
# the two stretches has left the disk, when the other one is still being finished. Each run
# says whether its kill came during the hand-in (a stretch still unfinished on disk) or after
# it; a kill at the short end of the range must come during it, or the run shows no
# interrupted hand-in at all.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/recording.sh"

app=app-hand-in
recording_services_start
recording_env
note_exits
wd_fresh_start
sign_in_and_enter
prepare_and_start "$app"
wait_for_parts_of "$app" 4
stretches_at_start=$(stretches_on_disk "$app" | wc -l)
# The hand-in's answer never comes: the client dies during it.
(wd_invoke recording_finish '{kind: "hand-in"}' >/dev/null 2>&1 || true) &
kill_client_within "the hand-in" 100 2500 "[ \"\$(stretches_on_disk '$app' | wc -l)\" -lt $stretches_at_start ]"
# Read once the client is dead: nothing changes the stretches after the kill. A hand-in takes
# at least half a second from its start to its last stretch's removal, so a kill within
# $short_end ms of its start finds a stretch unfinished.
short_end=400
unfinished=$(for manifest in $(stretches_on_disk "$app"); do
  state=$(jq -r .state "$manifest" 2>/dev/null || echo unreadable)
  [ "$state" = "done" ] || echo "$(basename "$(dirname "$(dirname "$manifest")")") $state"
done | paste -sd, -)
if [ -n "$unfinished" ]; then
  echo "the kill came during the hand-in, with unfinished on disk: $unfinished"
else
  echo "the kill came after the hand-in: nothing unfinished was left on disk"
  [ "$killed_after_ms" -gt "$short_end" ] ||
    fail "killed $killed_after_ms ms into the hand-in, it had already left nothing unfinished on disk"
fi
note_crash "$app"
relaunch_and_recover "$app" "the hand-in"
expect_no_missing_commands
echo ok
