#!/usr/bin/env bash
# A recording whose disk fills up to the last byte for a while, in the real client:
# - the failed write is logged and the sources stop recording; `recording_state` says so
#   (no source "recording") and shows `diskLow` while nothing can be written;
# - once space is back the sources record again, in new stretches (the disk, far below what
#   an exam asks for, is still shown as low);
# - after the hand-in every session is finalised and storage holds byte for byte the stream
#   the sidecar wrote for it: nothing of a write the full disk cut short is ever sent (the
#   stopped stretches hold the sidecar's stream up to the failed write, and every byte their
#   journals took).
#   A stretch that closes while the disk is still full cannot write its last part file: it
#   stays on disk, journal and all, until a later close can seal and send those bytes.
# The data folder lives on a small tmpfs mounted in a mount namespace of this test alone.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
if [ -z "${CV_OWN_MOUNTS:-}" ]; then
  [ "$(id -u)" = 0 ] || skip "a file system of its own needs root"
  command -v unshare >/dev/null || skip "no unshare here"
  CV_OWN_MOUNTS=1 exec unshare --mount --propagation private bash "$0" "$@"
fi
mount -t tmpfs -o size=160m cv-full-disk "$XDG_DATA_HOME" || skip "no tmpfs could be mounted"
source "$(dirname "$0")/recording.sh"
need_sidecar

# Parts of 16 KiB: the screen, which writes little, fills its first two in seconds, not a
# minute. The sources' own retries, which go on counting while the disk is full and so grow
# longer, run twenty times faster, so that they come soon after space is back.
part_bytes=16384
recording_services_start
recording_env
export CORVANTIS_TEST_ENGINE_PACE=20
wd_start
sign_in_and_enter
prepare_and_start app-full
sessions=$(fake GET /__fake/uploads | jq -c '[.recordingSessions[] | select(.applicationId == "app-full")]')
first_sessions=$sessions
for key in $(jq -r '.[].key' <<<"$sessions"); do
  wait_for "[ \"\$(parts_stored '$key')\" -ge 2 ]" 60 || fail "no parts of $key reached the storage"
done

# Not a byte left: the next append fails part way (tmpfs takes what fits in its last page).
# The filler keeps taking whatever the client frees (a part sent and removed) for as long as
# the disk is to stay full.
touch "$SANDBOX/keep-full"
# Most of the free space is taken at once, short of a little the client may be writing into
# meanwhile; the loop then takes the rest.
free_now=$(df --output=avail -B1 "$XDG_DATA_HOME" | tail -n 1 | tr -d ' ')
fallocate -l "$((free_now > 4194304 ? free_now - 4194304 : 1))" "$XDG_DATA_HOME/filler" 2>/dev/null || true
(
  while [ -e "$SANDBOX/keep-full" ]; do
    dd if=/dev/zero bs=64k count=64 >>"$XDG_DATA_HOME/filler" 2>/dev/null || true
    sleep 0.05
  done
) &
filler=$!
wait_for "[ \"\$(df --output=avail -B1 '$XDG_DATA_HOME' | tail -n 1 | tr -d ' ')\" = 0 ]" 20 || fail "the disk did not fill"
wait_for_log "nothing more is appended to this stretch" 30
recording_ok() { wd_invoke recording_state '{}' | jq -e "$1" >/dev/null; }
wait_for "recording_ok '.ok.diskLow == true and all(.ok.slots[]; .state.state != \"recording\")'" 30 ||
  fail "recording_state while nothing can be written: $(wd_invoke recording_state '{}')"
# The sources' own retry measures the disk afresh and, finding it still full, makes no
# attempt: the warning stays.
wait_for_log "screen: not retried while the disk is too full to record on" 60
recording_ok '.ok.diskLow == true' || fail "the low disk was not kept shown: $(wd_invoke recording_state '{}')"
wait_for_log "could not be sealed" 60
# The stretch left behind is tried again in this run, and the log says so in its own words,
# not with the student's "sent the next time Corvantis opens".
wait_for_log "); trying again in 60s, and at the next start should Corvantis close before then" 60
! grep -qF "next time Corvantis opens.); trying again" "$log_file" ||
  fail "the log gives the student's sentence for what it does: $(grep -F 'trying again' "$log_file" | head -n 1)"
rm -f "$SANDBOX/keep-full"
wait "$filler" || true
rm -f "$XDG_DATA_HOME/filler"
wait_for "[ \"\$(slot_state screen)\" = recording ] && [ \"\$(slot_state cam-1)\" = recording ]" 120 ||
  fail "the sources did not record again: $(wd_invoke recording_state '{}')"
sessions=$(fake GET /__fake/uploads | jq -c '[.recordingSessions[] | select(.applicationId == "app-full")]')
[ "$(jq length <<<"$sessions")" -ge 4 ] || fail "no new sessions after the full disk: $sessions"
# The stretches the full disk stopped keep what their journals took, and the sidecar's output
# after the failed write is dropped.
may_end_short $(jq -r '.[:2][] | .sessionId' <<<"$first_sessions")

finished=$(wd_invoke recording_finish '{kind: "hand-in"}')
jq -e '.ok | keys == ["cam-1", "screen"]' <<<"$finished" >/dev/null || fail "recording_finish: $finished"
wait_for "[ -z \"\$(stretches_on_disk app-full)\" ]" 90 || fail "still on disk: $(stretches_on_disk app-full)"
expect_whole_streams app-full 4
expect_no_missing_commands
echo ok
