# Recording in window tests: a sign-in, a preparation of the screen and the test camera and
# its start, and the checks of what reached the fake's storage. Sourced after lib.sh,
# webdriver.sh and services.sh; the fake runs with --recording-part-bytes "$part_bytes".
part_bytes=65536
streams=$SANDBOX/streams

# Test builds list their synthetic camera and keep a copy of every capture stream.
recording_env() {
  mkdir -p "$streams"
  export CORVANTIS_TEST_CAMERA=1 CORVANTIS_TEST_STREAM_COPY=$streams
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
# slot and starts both; waits until both record.
prepare_and_start() {
  local prepared started
  prepared=$(wd_invoke recording_prepare "$(jq -n --arg a "$1" '{applicationId: $a, organization: "fonmarra", cameraCount: 1}')")
  jq -e '[.ok.slots[].id] == ["cam-1", "screen"]' <<<"$prepared" >/dev/null || fail "recording_prepare: $prepared"
  wd_invoke recording_choose_camera '{slot: "cam-1", deviceId: "corvantis-test-camera"}' | jq -e 'has("ok")' >/dev/null \
    || fail "the test camera could not be chosen: $(wd_invoke recording_state '{}')"
  started=$(wd_invoke recording_start '{}')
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
  local pending='pair_(slot|status)|joincam_(claim|start|leave)'
  if grep -E 'Command [a-z_]+ not found' "$log_file" | grep -vE "Command ($pending) not found"; then
    fail "a command the pages call is missing"
  fi
}
