#!/usr/bin/env bash
# A camera part damaged while the camera records, in the real client: the camera's parts pile
# up on disk while storage refuses them, the first unsent one is cut short, storage takes
# parts again.
# - the camera's stretch ends before the damaged part: its slot stops "recording" and says
#   why, and the camera records on by itself in a new session ("Recording slot disconnected",
#   then "Recording slot reconnected");
# - at the hand-in storage holds, for the damaged session, its stream up to the part before
#   the hole, and its `dropped` counts the parts from the hole to where that stretch ended,
#   which took nothing once the new session began; the new session holds its whole stream,
#   as does the screen's.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/recording.sh"
need_sidecar

part_bytes=16384
camera_recording_started app-hole

# Storage refuses the camera's parts, which wait on disk.
storage() { fake POST /__fake/storage -H 'Content-Type: application/json' --data-binary "$1" >/dev/null; }
storage "$(jq -nc --arg k "$key" '{faults: [{method: "PUT", key: $k, status: 503, code: "SlowDown", times: 100000}]}')"
manifest=$(find "$XDG_DATA_HOME" -path "*/Recording/app-hole/*/$first/manifest.json" | head -n 1)
[ -n "$manifest" ] || fail "no stretch on disk for $first"
stretch=$(dirname "$manifest")
unsent() { jq -r '[.parts[] | select(.etag == null) | .n] | sort | .[]' "$manifest"; }
# The first unsent part that storage has refused: none of its sends can have been taken.
refused() { jq -r '[.parts[] | select(.etag == null and .attempts > 0) | .n] | min // empty' "$manifest"; }
wait_for "[ \"\$(unsent | wc -l)\" -ge 3 ] && [ -n \"\$(refused)\" ]" 30 || fail "the camera's parts did not wait on disk: $(cat "$manifest")"
hole=$(refused)
[ -f "$stretch/parts/$hole.part" ] || fail "part $hole of $first is not on disk"
# The part's try after the one under way at the cut: it counts one more refused attempt, or it
# read the part cut short and marked it lost (and the stretch may be gone with it).
tried_again() {
  [ -f "$manifest" ] || return 0
  jq -e --argjson n "$hole" --argjson a "$1" '.parts[] | select(.n == $n) | .attempts > $a or .etag != null' \
    "$manifest" >/dev/null 2>&1
}
tried=$(jq -r --argjson n "$hole" '.parts[] | select(.n == $n) | .attempts' "$manifest")
truncate -s 8000 "$stretch/parts/$hole.part"
# A send that read the part whole before it was cut short meets the refusal too; it is over
# once the part was tried again.
wait_for "tried_again $tried" 60 || fail "part $hole was not tried again after the cut: $(cat "$manifest")"
storage '{"clearFaults": true}'

# The camera's slot stops, says why, and records again in a new session.
camera_records_again app-hole
grep -qF "cam-1: part $hole of this stretch is lost" "$log_file" || fail "the hole was not logged"

hand_in_after_loss app-hole
ends_at_hole "$first" "$hole"
expect_whole_streams app-hole 3 "cam-1 screen"
finalized=$(app_sessions app-hole | jq -c --arg f "$first" '.[] | select(.sessionId == $f) | .finalized')
expect_eq "$(jq .parts <<<"$finalized")" "$((hole - 1))" "$first: the parts before the hole"
expect_eq "$(jq .dropped <<<"$finalized")" "$(((taken + part_bytes - 1) / part_bytes - (hole - 1)))" \
  "$first: the parts dropped from the hole to the stretch's end"
echo "$first: part $hole lost; $((hole - 1)) part(s) kept, $(jq .dropped <<<"$finalized") dropped; $second recorded on"
expect_no_missing_commands
echo ok
