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

# Test builds keep two copies of every capture stream: "<session>.bin", taken outside the
# client by the tee its capture children run under, and "<session>.appended", the client's own
# record of what its journal took.
stream_copies_env() {
  mkdir -p "$streams"
  export CORVANTIS_TEST_STREAM_COPY=$streams CORVANTIS_TEST_CAPTURE_TEE=$(dirname "${BASH_SOURCE[0]}")/capture_tee.sh
}

# Test builds list their synthetic camera and copy every capture stream; the engine's own
# pauses (retry back-offs, heartbeats, a finish's next try) run five times faster, while the
# bounds it gives the real capture children keep real time.
recording_env() {
  stream_copies_env
  export CORVANTIS_TEST_CAMERA=1 CORVANTIS_TEST_ENGINE_PACE=5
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

# How many parts of the application $1's recording the storage took; waiting for $2 of them.
app_parts_stored() {
  fake GET /__fake/storage/requests |
    jq --arg p "recordings/$1/" '[.[] | select(.method == "PUT" and .status == 200 and ((.key // "") | startswith($p)))] | length'
}
wait_for_parts_of() { wait_for "[ \"\$(app_parts_stored '$1')\" -ge $2 ]" 60 || fail "$1: fewer than $2 parts were sent"; }

# The application's stretch directories still on disk.
stretches_on_disk() { find "$XDG_DATA_HOME" -path "*/Recording/$1/*/manifest.json" 2>/dev/null || true; }

# The application's sessions at the fake, each with how many finalize requests named it.
app_sessions() { fake GET /__fake/uploads | jq -c --arg a "$1" '[.recordingSessions[] | select(.applicationId == $a)]'; }

# The capture sidecar the real client records through, built beside it.
need_sidecar() { [ -x "$build_dir/corvantis-ffmpeg" ] || fail "no capture sidecar beside the program (scripts/setup builds it)"; }

# A client signed in, its recording events kept in window.__events, recording the application
# $1's screen and camera until storage took 2 of the camera's parts; sets first and key to the
# camera's session and its object key.
camera_recording_started() {
  local app=$1 cam
  recording_services_start
  recording_env
  wd_start
  sign_in_and_enter
  wd_js 'window.__events = []; window.__corvantis.listen("recording:event", e => window.__events.push(e.payload)); return true' >/dev/null
  prepare_and_start "$app"
  cam=$(app_sessions "$app" | jq -c '.[] | select(.slot == "cam-1")')
  first=$(jq -r .sessionId <<<"$cam")
  key=$(jq -r .key <<<"$cam")
  wait_for "[ \"\$(parts_stored '$key')\" -ge 2 ]" 60 || fail "no parts of the camera reached the storage"
}

# After the loss of part of the camera's session $first of the application $1: the camera's
# slot stops, says why, and records again in a new session, whose parts reach the storage.
# Sets second to the new session and taken to the bytes the damaged stretch's journal took.
camera_records_again() {
  local app=$1 events
  local lost_text="This source stopped because part of its recording was lost before it could be sent. It starts again on its own."
  second=
  newer() { app_sessions "$app" | jq -r --arg f "$first" '[.[] | select(.slot == "cam-1" and .sessionId != $f)] | .[0].sessionId // empty'; }
  wait_for "[ -n \"\$(newer)\" ]" 60 || fail "the camera did not record again in a new session: $(app_sessions "$app") $(wd_invoke recording_state '{}')"
  # The damaged stretch stopped taking bytes before the new one opened.
  taken=$(stat -c %s "$streams/$first.appended")
  wait_for "[ \"\$(slot_state cam-1)\" = recording ]" 60 || fail "the camera did not record again: $(wd_invoke recording_state '{}')"
  # Whichever newer session storage took 4 parts of: on a loaded machine the camera may have
  # started again more than once since the loss, and the service's ids say nothing of order.
  whole_newer() {
    local keys
    keys=$(app_sessions "$app" | jq -c --arg f "$first" '[.[] | select(.slot == "cam-1" and .sessionId != $f) | {key: .key, id: .sessionId}]')
    fake GET /__fake/storage/requests | jq -r --argjson s "$keys" \
      '[.[] | select(.method == "PUT" and .part != null and .status == 200) | .key] as $put
       | [$s[] | select(.key as $k | [$put[] | select(. == $k)] | length >= 4) | .id] | .[0] // empty'
  }
  wait_for "[ -n \"\$(whole_newer)\" ]" 60 || fail "no 4 parts of a new session reached the storage: $(app_sessions "$app")"
  second=$(whole_newer)
  events=$(wd_js 'return window.__events')
  jq -e --arg t "$lost_text" 'any(.[]; .action == "Recording slot disconnected" and .details.slot == "cam-1" and .details.reason == $t)' \
    <<<"$events" >/dev/null || fail "the camera's stop was not announced: $events"
  jq -e 'any(.[]; .action == "Recording slot reconnected" and .details.slot == "cam-1")' <<<"$events" >/dev/null ||
    fail "the camera's new start was not announced: $events"
}

# The hand-in after camera_records_again: both slots complete with nothing dropped, every
# stretch of the application $1 leaves the disk, and the damaged stretch took no more bytes.
hand_in_after_loss() {
  local app=$1 finished
  finished=$(wd_invoke recording_finish '{kind: "hand-in"}')
  jq -e '.ok | keys == ["cam-1", "screen"] and all(.[]; .status == "completed" and .dropped == 0)' <<<"$finished" >/dev/null ||
    fail "recording_finish: $finished"
  wait_for "[ -z \"\$(stretches_on_disk '$app')\" ]" 90 || fail "still on disk: $(stretches_on_disk "$app")"
  expect_eq "$(stat -c %s "$streams/$first.appended")" "$taken" "the bytes the damaged stretch took after the new one opened"
}

# The streams of these sessions may end short of what the sidecar wrote, by what never reached
# the journal (a crash, a full disk): expect_whole_streams holds them to the copy's start.
may_end_short() { printf '%s\n' "$@" >>"$SANDBOX/short-streams"; }

# The stream of session $1 lost its part $2 while it recorded: its video ends before the hole,
# so expect_whole_streams holds it to exactly the copy's parts before it.
ends_at_hole() { echo "$1 $2" >>"$SANDBOX/holed-streams"; }

# The journal of session $1 was cut short while it recorded: its video ends where the journal
# still held the stream, so expect_whole_streams holds it to the copy's start, short of what
# the journal took.
ends_at_loss() { echo "$1" >>"$SANDBOX/lost-streams"; }

# The object $2 of session $1 is the start of the stream the sidecar wrote, $3.
expect_copy_start() {
  cmp -s -n "$(stat -c %s "$2")" "$2" "$3" ||
    fail "$1: the $(stat -c %s "$2") bytes in storage are not the start of the $(stat -c %s "$3") the sidecar wrote ($(cmp "$2" "$3" 2>&1 | head -n 1))"
}

# Called once a client is dead: what its sessions must see from here. A session's stretch that
# the crash left unfinished on disk gets exactly one more finalize, from the next launch's
# sweep, beside those it had; a finished or removed one none. Every session open at the crash
# may end short.
note_crash() {
  local app=$1 id manifest extra sent
  may_end_short $(app_sessions "$app" | jq -r '.[].sessionId')
  # A finalize the client sent whole before it died is still taken in by the fake: the count
  # is read once it stays the same for half a second.
  local before now
  before=$(app_sessions "$app" | jq '[.[].finalizeRequests] | add // 0')
  for _ in 1 2 3 4 5 6; do
    sleep 0.5
    now=$(app_sessions "$app" | jq '[.[].finalizeRequests] | add // 0')
    [ "$now" = "$before" ] && break
    before=$now
  done
  for id in $(app_sessions "$app" | jq -r '.[].sessionId'); do
    manifest=$(find "$XDG_DATA_HOME" -path "*/Recording/*/$id/manifest.json" 2>/dev/null | head -n 1)
    extra=0
    [ -n "$manifest" ] && [ "$(jq -r .state "$manifest" 2>/dev/null)" != done ] && extra=1
    sent=$(app_sessions "$app" | jq --arg i "$id" '.[] | select(.sessionId == $i) | .finalizeRequests')
    [ "$sent" -le 1 ] || fail "$id: finalised $sent times before the crash"
    echo "$id $((sent + extra))" >>"$SANDBOX/finalizes-due"
  done
}

# Every slot that recorded has its sessions at the fake, each finalised exactly once (counting
# the finalize requests; one sent again after a crash only where note_crash said so), and each
# session's object is byte for byte the stream the sidecar wrote, as the tee outside the client
# copied it. A session open at a crash may end short, but only by what never reached the
# journal: it is the copy's start, and holds at least every byte the journal took.
# $2: at least this many sessions; $3: the slots that recorded (default: the slot of every
# session the sidecar wrote a stream for).
expect_whole_streams() {
  local app=$1 sessions count id key due requests stored copy appended slot hole
  sessions=$(app_sessions "$app")
  count=$(jq length <<<"$sessions")
  [ "$count" -ge "$2" ] || fail "$count session(s) of $app, expected $2: $sessions"
  for slot in ${3:-}; do
    jq -e --arg s "$slot" 'any(.[]; .slot == $s)' <<<"$sessions" >/dev/null || fail "$app: no session of the slot $slot: $sessions"
  done
  jq -e 'all(.[]; .finalized != null and (.finalized.status == "completed" or .finalized.status == "empty"))' <<<"$sessions" >/dev/null \
    || fail "not every session was finalised: $sessions"
  for id in $(jq -r '.[].sessionId' <<<"$sessions"); do
    due=$(awk -v i="$id" '$1 == i {n = $2} END {print n ? n : 1}' "$SANDBOX/finalizes-due" 2>/dev/null || echo 1)
    requests=$(jq --arg i "$id" '.[] | select(.sessionId == $i) | .finalizeRequests' <<<"$sessions")
    expect_eq "$requests" "$due" "$id: finalize requests"
    copy=$streams/$id.bin appended=$streams/$id.appended stored=$SANDBOX/$id.stored
    if [ "$(jq -r --arg i "$id" '.[] | select(.sessionId == $i) | .finalized.status' <<<"$sessions")" = empty ]; then
      [ ! -s "$appended" ] || fail "$id: finalised empty, but the journal took $(stat -c %s "$appended") bytes"
      continue
    fi
    key=$(jq -r --arg i "$id" '.[] | select(.sessionId == $i) | .key' <<<"$sessions")
    fake GET "/__fake/storage/object?key=$(jq -rn --arg k "$key" '$k | @uri')" -o "$stored" || fail "no object for $id"
    [ -s "$copy" ] || fail "no copy of the stream of $id"
    hole=$(awk -v i="$id" '$1 == i {print $2}' "$SANDBOX/holed-streams" 2>/dev/null || true)
    if [ -n "$hole" ]; then
      expect_eq "$(stat -c %s "$stored")" "$(((hole - 1) * part_bytes))" "$id: the bytes in storage before the hole"
      expect_copy_start "$id" "$stored" "$copy"
    elif grep -qx "$id" "$SANDBOX/lost-streams" 2>/dev/null; then
      [ "$(stat -c %s "$stored")" -lt "$(stat -c %s "$appended" 2>/dev/null || echo 0)" ] ||
        fail "$id: storage holds $(stat -c %s "$stored") bytes, all the $(stat -c %s "$appended") its journal took before it lost some"
      expect_copy_start "$id" "$stored" "$copy"
    elif grep -qx "$id" "$SANDBOX/short-streams" 2>/dev/null; then
      [ "$(stat -c %s "$stored")" -ge "$(stat -c %s "$appended" 2>/dev/null || echo 0)" ] ||
        fail "$id: storage holds $(stat -c %s "$stored") bytes, the journal took $(stat -c %s "$appended")"
      expect_copy_start "$id" "$stored" "$copy"
    else
      cmp -s "$stored" "$copy" ||
        fail "$id: storage holds $(stat -c %s "$stored") bytes, the sidecar wrote $(stat -c %s "$copy") ($(cmp "$stored" "$copy" 2>&1 | head -n 1))"
    fi
  done
  # Every stream the sidecar wrote belongs to a session at the fake.
  for copy in "$streams"/*.bin; do
    [ -e "$copy" ] || continue
    id=$(basename "$copy" .bin)
    fake GET /__fake/uploads | jq -e --arg i "$id" 'any(.recordingSessions[]; .sessionId == $i)' >/dev/null ||
      fail "the sidecar wrote a stream for $id, which the service never opened"
  done
}

# No launch of the client logged its journal or the journal's record of appends as damaged or
# short of bytes (their lines go to its standard error, kept by note_exits).
expect_no_journal_damage_logged() {
  if grep -E "does not read as the journal's record|record of appends|record lost its|lost before (it|they) reached the disk" \
    "$SANDBOX/client.err"; then
    fail "a journal that nothing damaged was logged as damaged"
  fi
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
  local client
  client=$(client_pid)
  wd_stop
  [ -n "$client" ] && kill "$client" 2>/dev/null || true
  wait_for "! kill -0 '${client:-0}'" 10 || true
}

# The client under the wrapper of note_exits, against the recording services, signed in and
# recording the application $1 in the exam room.
recording_client_in() {
  recording_services_start
  recording_env
  note_exits
  wd_start
  sign_in_and_enter
  prepare_and_start "$1"
}

# The first session of the application $app for the slot $1, and its storage key.
session_of() { app_sessions "$app" | jq -r --arg s "$1" '[.[] | select(.slot == $s)] | .[0].sessionId'; }
key_of() { app_sessions "$app" | jq -r --arg s "$1" '[.[] | select(.slot == $s)] | .[0].key'; }

# A new driver on a port of its own: a killed client's driver may hold the old one a while.
wd_fresh_start() {
  reserve_port wd_port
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
  expect_captures_ended "$point"
  wd_stop
  unset CORVANTIS_TEST_CRASH_AT
}

# Called once a client is dead: no capture child of it is left. The sidecar dies with the
# client (it keeps the death signal the client gives its children), and its tee at the end of
# its input; both hold a shared lock on "captures.lock" while they live (capture_tee.sh), so
# the lock is free once every one has ended, zombies included. A child left behind would go on
# writing into the copies beside the next launch. The bound is for a loaded machine only: a
# child that lives on until its next write fails lives for seconds.
expect_captures_ended() {
  local what=$1 lock=$streams/captures.lock holders
  [ -e "$lock" ] || return 0
  if ! flock -x -w 1 "$lock" true; then
    holders=$(find /proc/[0-9]*/fd -lname "$lock" 2>/dev/null | cut -d/ -f3 | sort -u | paste -sd, || true)
    fail "$what: capture children outlived the killed client: $([ -n "$holders" ] && ps -o pid=,args= -p "$holders")"
  fi
}


# Kills the client from outside with SIGKILL after a random wait of $2 to $3 ms ($1 names the
# moment in the messages), or, given a command $4, as soon as that command succeeds (looked at
# every 20 ms or so) if that comes first; the waits are printed, so a failing run can be
# repeated, and the last is kept in $killed_after_ms.
kill_client_within() {
  local what=$1 from=$2 to=$3 until=${4:-} pid ms start
  pid=$(client_pid)
  [ -n "$pid" ] || fail "$what: the client's process is not found"
  ms=$((from + RANDOM % (to - from + 1)))
  killed_after_ms=$ms
  if [ -z "$until" ]; then
    echo "killing the client ${ms} ms into $what"
    sleep "$(printf '%d.%03d' $((ms / 1000)) $((ms % 1000)))"
  else
    start=$(date +%s%3N)
    while killed_after_ms=$(($(date +%s%3N) - start)) && [ "$killed_after_ms" -lt "$ms" ]; do
      eval "$until" && break
      sleep 0.02
    done
    echo "killing the client ${killed_after_ms} ms into $what (drawn: ${ms} ms)"
  fi
  kill -KILL "$pid" || fail "$what: the client had already ended"
  wait_for "[ -s '$SANDBOX/exit-status' ]" 20 || fail "$what: the killed client did not end"
  expect_eq "$(cat "$SANDBOX/exit-status")" 137 "$what: the killed client's end"
  expect_captures_ended "$what"
  wd_stop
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
    wait_for_parts_of "$app" 4
    wd_invoke recording_finish '{kind: "hand-in"}' >/dev/null || true
  else
    prepare_and_start "$app" nowait
  fi
  expect_killed_at "$point"
  [ -n "$(stretches_on_disk "$app")" ] || fail "$point: nothing was left on disk to recover"
  note_crash "$app"

  relaunch_and_recover "$app" "$point"
}

# The next launch after a crash: its sweep, which restores the stored sign-in itself, sends
# what the crash left of the application $1's recording of the screen and a camera, and
# storage then holds every session's whole stream ($2 names the crash in the messages).
relaunch_and_recover() {
  local app=$1 what=$2
  rm -f "$SANDBOX/exit-status"
  wd_fresh_start
  wd_invoke recording_drain_abandoned '{}' >/dev/null
  wait_for "[ -z \"\$(stretches_on_disk '$app')\" ]" 90 || fail "$what: still on disk after the sweep: $(stretches_on_disk "$app")"
  expect_whole_streams "$app" 2 "cam-1 screen"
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

  sessions() { app_sessions "$app"; }
  expect_eq "$(sessions | jq length)" 2 "$point: sessions the service opened: $(sessions)"
  [ "$(sessions | jq '[.[] | select(.finalized == null and .finalizeRequests == 0)] | length')" = 2 ] ||
    fail "$point: a session was closed before the crash: $(sessions)"
  [ "$(stretches_on_disk "$app" | wc -l)" = 2 ] || fail "$point: the opened sessions are not on disk: $(stretches_on_disk "$app")"

  # The next launch: the sweep restores the stored sign-in itself and closes both.
  rm -f "$SANDBOX/exit-status"
  wd_fresh_start
  wd_invoke recording_drain_abandoned '{}' >/dev/null
  wait_for "[ -z \"\$(stretches_on_disk '$app')\" ]" 90 || fail "$point: still on disk after the sweep: $(stretches_on_disk "$app")"
  [ "$(sessions | jq '[.[] | select(.finalized != null and .finalizeRequests == 1)] | length')" = 2 ] ||
    fail "$point: a session stayed open on the server, or was finalised more than once: $(sessions)"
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
