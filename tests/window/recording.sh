# Recording in window tests: the fake services with small parts, a sign-in, a preparation of
# the screen and the test camera and its start, and the checks of what reached the fake's
# storage. Sourced after lib.sh; brings the driver and the services with it.
source "$(dirname "${BASH_SOURCE[0]}")/webdriver.sh"
source "$(dirname "${BASH_SOURCE[0]}")/services.sh"
part_bytes=65536
streams=$SANDBOX/streams

# The fake recording service cuts parts of $part_bytes; both end with the test.
recording_services_start() {
  trap 'wd_stop; services_stop' EXIT
  services_start --recording-part-bytes "$part_bytes"
}

# Test builds list their synthetic camera and keep a copy of every capture stream; the
# engine's own pauses (retry back-offs, heartbeats, a finish's next try) run five times faster,
# while the bounds it gives the real capture children keep real time.
recording_env() {
  mkdir -p "$streams"
  export CORVANTIS_TEST_CAMERA=1 CORVANTIS_TEST_STREAM_COPY=$streams CORVANTIS_TEST_ENGINE_PACE=5
}

sign_in_and_enter() {
  local signed entered
  signed=$(wd_invoke sign_in "$(jq -n --arg u "$demo_user" --arg p "$demo_password" '{username: $u, password: $p, remember: true}')")
  jq -e 'has("ok")' <<<"$signed" >/dev/null || fail "sign_in: $signed"
  entered=$(wd_invoke enter_olympiad '{organization: "fonmarra"}')
  jq -e 'has("ok")' <<<"$entered" >/dev/null || fail "enter_olympiad: $entered"
}

slot_state() { wd_invoke recording_state '{}' | jq -r --arg s "$1" '.ok.slots[] | select(.id == $s) | .state.state'; }

# Prepares the screen and one camera for the application, puts the test camera in the camera
# slot and starts both; waits until both record unless $2 is "nowait" (a client that is to
# crash soon).
prepare_and_start() {
  local prepared started
  prepared=$(wd_invoke recording_prepare "$(jq -n --arg a "$1" '{applicationId: $a, organization: "fonmarra", cameraCount: 1}')")
  jq -e '[.ok.slots[].id] == ["cam-1", "screen"]' <<<"$prepared" >/dev/null || fail "recording_prepare: $prepared"
  wd_invoke recording_choose_camera '{slot: "cam-1", deviceId: "corvantis-test-camera"}' | jq -e 'has("ok")' >/dev/null \
    || fail "the test camera could not be chosen: $(wd_invoke recording_state '{}')"
  started=$(wd_invoke recording_start '{}')
  # A client about to crash may be gone before it answers.
  [ "${2:-}" = nowait ] && return
  jq -e '.ok.running == true' <<<"$started" >/dev/null || fail "recording_start: $started"
  wait_for "[ \"\$(slot_state screen)\" = recording ] && [ \"\$(slot_state cam-1)\" = recording ]" 40 \
    || fail "the slots did not record: $(wd_invoke recording_state '{}')"
}

# Parts of the object key that the storage took (successful part PUTs).
parts_stored() {
  fake GET /__fake/storage/requests |
    jq --arg k "$1" '[.[] | select(.method == "PUT" and .key == $k and .part != null and .status == 200)] | length'
}

# The application's stretch directories still on disk.
stretches_on_disk() { find "$XDG_DATA_HOME" -path "*/Recording/$1/*/manifest.json" 2>/dev/null || true; }

# Every session of the application was finalised once, and its object is byte for byte the
# stream the sidecar wrote for it. $2: how many sessions there must be.
expect_whole_streams() {
  local sessions count id key
  sessions=$(fake GET /__fake/uploads | jq -c --arg a "$1" '[.recordingSessions[] | select(.applicationId == $a)]')
  count=$(jq length <<<"$sessions")
  [ "$count" -ge "$2" ] || fail "$count session(s) of $1, expected $2: $sessions"
  jq -e 'all(.[]; .finalized != null and .finalized.status == "completed")' <<<"$sessions" >/dev/null \
    || fail "not every session was finalised: $sessions"
  for id in $(jq -r '.[].sessionId' <<<"$sessions"); do
    key=$(jq -r --arg i "$id" '.[] | select(.sessionId == $i) | .key' <<<"$sessions")
    fake GET "/__fake/storage/object?key=$(jq -rn --arg k "$key" '$k | @uri')" -o "$SANDBOX/$id.stored" \
      || fail "no object for $id"
    [ -s "$streams/$id.bin" ] || fail "no copy of the stream of $id"
    cmp -s "$SANDBOX/$id.stored" "$streams/$id.bin" ||
      fail "$id: storage holds $(stat -c %s "$SANDBOX/$id.stored") bytes, the sidecar wrote $(stat -c %s "$streams/$id.bin")"
  done
}

expect_no_missing_commands() {
  if grep -E 'Command [a-z_]+ not found' "$log_file"; then
    fail "a command the pages call is missing"
  fi
}

# The client runs under a wrapper that notes its exit status and keeps its standard error.
note_exits() {
  local real_bin=$CORVANTIS_BIN
  CORVANTIS_BIN=$SANDBOX/corvantis-noting-exit
  printf '#!/bin/sh\n"%s" "$@" 2>>"%s/client.err"\necho $? > "%s/exit-status"\n' "$real_bin" "$SANDBOX" "$SANDBOX" \
    >"$CORVANTIS_BIN"
  chmod +x "$CORVANTIS_BIN"
}

# Ends the session and the client under the wrapper (the driver ends only its own child, the
# wrapper).
stop_client() {
  local wrapper client
  wrapper=$(pgrep -P "$wd_pid" | head -n 1)
  client=$( [ -n "$wrapper" ] && pgrep -P "$wrapper" | head -n 1 || true)
  wd_stop
  [ -n "$client" ] && kill "$client" 2>/dev/null || true
  wait_for "! kill -0 '${client:-0}'" 10 || true
}

# A new driver on a port of its own: a killed client's driver may hold the old one a while.
wd_fresh_start() {
  wd_port=$(free_port)
  wd_url=http://127.0.0.1:$wd_port
  wd_start
}

# The client under note_exits killed itself at the armed crash point $1 ("<point>:<n>"); its
# driver is stopped and the point disarmed for the next launch.
expect_killed_at() {
  local point=$1
  wait_for "[ -s '$SANDBOX/exit-status' ]" 120 || fail "$point: the client did not reach its crash point"
  expect_eq "$(cat "$SANDBOX/exit-status")" 137 "$point: the client's end"
  grep -q "crash point ${point%%:*} reached" "$SANDBOX/client.err" || fail "$point: killed elsewhere: $(tail -5 "$SANDBOX/client.err")"
  wd_stop
  unset CORVANTIS_TEST_CRASH_AT
}

# One crash and its recovery: the client records the application's screen and camera and
# kills itself at the named step ("<point>:<n>"); the next launch's sweep sends what was left,
# and storage then holds every session's whole stream. With "finalize" the crash comes during
# the hand-in's finalize.
crash_and_recover() {
  local point=$1 app=$2
  rm -f "$SANDBOX/exit-status"
  export CORVANTIS_TEST_CRASH_AT=$point
  wd_fresh_start
  sign_in_and_enter
  if [[ $point == finalize* ]]; then
    prepare_and_start "$app"
    wait_for "[ \"\$(fake GET /__fake/storage/requests | jq '[.[] | select(.method == \"PUT\" and .status == 200)] | length')\" -ge 4 ]" 60 ||
      fail "$point: no parts were sent"
    wd_invoke recording_finish '{kind: "hand-in"}' >/dev/null || true
  else
    prepare_and_start "$app" nowait
  fi
  expect_killed_at "$point"
  [ -n "$(stretches_on_disk "$app")" ] || fail "$point: nothing was left on disk to recover"

  # The next launch: the sweep restores the stored sign-in itself.
  rm -f "$SANDBOX/exit-status"
  wd_fresh_start
  wd_invoke recording_drain_abandoned '{}' >/dev/null
  wait_for "[ -z \"\$(stretches_on_disk '$app')\" ]" 90 || fail "$point: still on disk after the sweep: $(stretches_on_disk "$app")"
  expect_whole_streams "$app" 1
  stop_client
}

# A client killed at a step of its slots' start ("<point>:<n>"), after the service opened both
# sessions and before any capture began, leaves no session open on the server: the next
# launch's sweep finalises every session the service opened for the application and removes
# its stretches. $2: the application's id.
opened_sessions_crash_test() {
  local point=$1 app=$2
  recording_services_start
  recording_env
  note_exits
  export CORVANTIS_TEST_CRASH_AT=$point
  wd_fresh_start
  sign_in_and_enter
  prepare_and_start "$app" nowait
  expect_killed_at "$point"

  sessions() { fake GET /__fake/uploads | jq -c --arg a "$app" '[.recordingSessions[] | select(.applicationId == $a)]'; }
  expect_eq "$(sessions | jq length)" 2 "$point: sessions the service opened: $(sessions)"
  [ "$(sessions | jq '[.[] | select(.finalized == null)] | length')" = 2 ] || fail "$point: a session was closed before the crash: $(sessions)"
  [ "$(stretches_on_disk "$app" | wc -l)" = 2 ] || fail "$point: the opened sessions are not on disk: $(stretches_on_disk "$app")"

  # The next launch: the sweep restores the stored sign-in itself and closes both.
  rm -f "$SANDBOX/exit-status"
  wd_fresh_start
  wd_invoke recording_drain_abandoned '{}' >/dev/null
  wait_for "[ -z \"\$(stretches_on_disk '$app')\" ]" 90 || fail "$point: still on disk after the sweep: $(stretches_on_disk "$app")"
  [ "$(sessions | jq '[.[] | select(.finalized != null)] | length')" = 2 ] || fail "$point: a session stayed open on the server: $(sessions)"
  stop_client
  expect_no_missing_commands
  echo ok
}

# A whole crash test of one point ("<point>:<n>", the application's id): the services, the
# crash and its recovery, and every command the pages call present.
crash_point_test() {
  recording_services_start
  recording_env
  note_exits
  crash_and_recover "$1" "$2"
  expect_no_missing_commands
  echo ok
}
