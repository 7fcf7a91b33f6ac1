#!/usr/bin/env bash
# The end of a recording in the real client: the capture sidecar records the Xvfb screen and
# the test camera, the local fake is the recording service and its object storage.
# - both slots record, their parts cut at the size the service asked for;
# - the hand-in answers once per slot, and afterwards the storage holds, per slot, exactly the
#   stream the sidecar wrote (compared byte for byte with the copy test builds keep); the
#   stretch directories are gone and nothing holds a quit;
# - no "Command … not found" line in the log.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/webdriver.sh"
source "$(dirname "$0")/services.sh"
source "$(dirname "$0")/recording.sh"
trap 'wd_stop; services_stop' EXIT

services_start --recording-part-bytes "$part_bytes"
recording_env
wd_start
sign_in_and_enter
prepare_and_start app-end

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
echo ok
