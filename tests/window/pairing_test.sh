#!/usr/bin/env bash
# An extra camera paired from the demo exam's set-up and finished by the exam's hand-in, with
# two real clients against the local fake services:
# - the exam computer (this session, no camera of its own) opens the pairing panel for its
#   camera slot; the panel's QR picture decodes to the service's claim address of the code the
#   panel shows;
# - a second computer (a second client with its own session bus, keyring and folders, and the
#   test camera) signs in, types that code on its Join-as-camera screen and records;
# - the panel sees the camera connected, and the set-up starts with the slot as the phone's;
# - the student hands in: the joined camera hears at its next heartbeat that the exam is over,
#   finishes by itself and shows its recording saved, and the storage holds both the exam
#   computer's screen and the joined camera's stream whole.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/webdriver.sh"
[ -x "$(dirname "$CORVANTIS_BIN")/corvantis-ffmpeg" ] || fail "no capture sidecar beside the program (scripts/setup builds it)"
unset SSH_CONNECTION SSH_CLIENT SSH_TTY XRDP_SESSION XRDP_SOCKET_PATH
source "$(dirname "$0")/recording.sh"
# Both computers keep a copy of every stream; only the second one has a camera.
stream_copies_env
export CORVANTIS_TEST_ENGINE_PACE=5
unset CORVANTIS_TEST_CAMERA
fake_args=(--recording-part-bytes "$part_bytes")
source "$(dirname "$0")/demo.sh"
source "$(dirname "$0")/exam_room.sh"

# --- the second computer: a session bus, a keyring, folders and a driver of its own ----------
b=$SANDBOX/second
mkdir -p "$b"/{home,data,config,state,cache,run}
chmod 700 "$b/run"
b_env=(HOME="$b/home" XDG_DATA_HOME="$b/data" XDG_CONFIG_HOME="$b/config" XDG_STATE_HOME="$b/state"
  XDG_CACHE_HOME="$b/cache" XDG_RUNTIME_DIR="$b/run" CORVANTIS_TEST_CAMERA=1)
b_log=$b/state/org.selvane.corvantis.desktop/logs/corvantis.log
b_bus_pid= b_keyring_pid= b_wd_pid= b_session=
b_stop() {
  end_driver "${b_url:-}" "$b_session" "$b_wd_pid"
  for p in $b_keyring_pid $b_bus_pid; do kill "$p" 2>/dev/null || true; done
  b_session= b_wd_pid= b_keyring_pid= b_bus_pid=
}
trap 'b_stop; cleanup' EXIT
b_fail() { [ -f "$b_log" ] && sed 's/^/  second computer log: /' "$b_log" >&2; fail "$@"; }

{ read -r b_bus; read -r b_bus_pid; } < <(dbus-daemon --session --fork --print-address=1 --print-pid=1)
b_env+=(DBUS_SESSION_BUS_ADDRESS="$b_bus")
printf %s pw | env "${b_env[@]}" gnome-keyring-daemon --unlock --components=secrets --foreground >/dev/null 2>&1 &
b_keyring_pid=$!
wait_for "env DBUS_SESSION_BUS_ADDRESS='$b_bus' dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
  org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets | grep -q 'boolean true'" 10 \
  || fail "the second computer's keyring did not come up"
reserve_port b_port
b_url=http://127.0.0.1:$b_port
env "${b_env[@]}" WebKitWebDriver --port="${b_url##*:}" >"$b/webdriver.log" 2>&1 &
b_wd_pid=$!
# Runs a helper of webdriver.sh or demo.sh against the second computer's client.
on_b() { local wd_url=$b_url wd_session=$b_session; "$@"; }

# --- both computers signed in to the olympiad of the demo exam -----------------------------
# The second client starts while the first one does.
wait_for "curl -sf $b_url/status" 10 || fail "the second computer's driver did not start"
curl -sf -X POST "$b_url/session" -d "$(jq -n --arg bin "$CORVANTIS_BIN" \
  '{capabilities: {alwaysMatch: {"webkitgtk:browserOptions": {binary: $bin, args: ["--automation"]}}}}')" >"$b/session.json" &
b_starting=$!
wd_start
wait "$b_starting" || true
b_session=$(jq -r .value.sessionId "$b/session.json" 2>/dev/null || true)
[ -n "$b_session" ] && [ "$b_session" != null ] || fail "no session on the second computer: $(tail -5 "$b/webdriver.log")"
curl -sf -X POST "$b_url/session/$b_session/timeouts" -d '{"script": 300000}' >/dev/null
wait_for_sign_in_form
sign_in_with "$demo_user" "$demo_password"
on_b wait_for_sign_in_form
on_b sign_in_with "$demo_user" "$demo_password"
on_b wait_for_picker
on_b enter_olympiad "International Fonmarra Olympiad"
# The second computer's way in: the sidebar's "Join as a camera".
on_b wd_js '[...document.querySelectorAll("button, a")].find(e => e.textContent.trim() === "Join as a camera").click(); return true' >/dev/null
on_b expect_route joincam '^#/(signin|permissions)$'
on_b wait_for "on_b page_text | grep -qF 'Pairing code'" 20 || b_fail "no code field: $(on_b page_text)"

# --- the exam computer: the screen confirmed, then the pairing panel for its camera slot ------
open_demo_exam
in_setup() {  # presses the enabled button with the text $2 inside $1; answers the route
  exam_js "const b = [...document.querySelectorAll($(jq -n --arg s "$1" '$s'))].find(b => b.textContent.trim() === $(jq -n --arg t "$2" '$t') && !b.disabled);
    if (b) b.click(); return !!b" | jq -r '.ok'
}
wait_for "[ \"\$(in_setup .dlg-confirm Continue)\" = true ]" 20 || fail "no recording notice: $(exam_text)"
wait_for "[ \"\$(in_setup '[data-slot=\"screen\"] button' 'Looks right')\" = true ]" 30 || fail "the screen was not offered: $(exam_text)"
wait_for "[ \"\$(in_setup '[data-slot=\"cam-1\"] button' 'Use my phone as a camera')\" = true ]" 30 \
  || fail "the camera slot offers no phone: $(exam_text)"
qr_shown='const i = document.querySelector(".phone-panel img.qr"); return i ? i.src : null'
wait_for "exam_js '$qr_shown' | jq -e '.ok | strings | startswith(\"data:image/svg+xml;base64,\")'" 20 \
  || fail "the panel shows no QR picture: $(exam_text)"
code_shown=$(exam_js 'return document.querySelector(".phone-panel b.code").textContent' | jq -r .ok)
[[ $code_shown =~ ^[0-9A-Z]{4}\ [0-9A-Z]{4}$ ]] || fail "the panel's code: $code_shown"
exam_js "$qr_shown" | jq -r '.ok | ltrimstr("data:image/svg+xml;base64,")' | base64 -d >"$SANDBOX/qr.svg"
rsvg-convert -b white -o "$SANDBOX/qr.png" "$SANDBOX/qr.svg" || fail "the QR picture does not render"
pairing=$(fake GET /__fake/pairing | jq -c --arg c "${code_shown/ /}" '.pairings[] | select(.humanCode == $c)')
[ -n "$pairing" ] || fail "the service gave no pairing with the code $code_shown: $(fake GET /__fake/pairing)"
expect_eq "$(jq -c '[.applicationId, .slot]' <<<"$pairing")" "[\"$app\",\"cam-1\"]" "the pairing's exam and slot"
expect_eq "$(zbarimg --quiet --raw "$SANDBOX/qr.png" | head -n 1)" "https://$svo_host/c/$(jq -r .claimToken <<<"$pairing")" \
  "the QR picture's address"

# --- the second computer joins with the code as the panel shows it ------------------------
on_b type_into input.code "$code_shown"
on_b click_when_shown "Join this exam"
on_b wait_for "on_b page_text | grep -qF 'Recording. Leave this window open and the computer plugged in.'" 40 \
  || b_fail "the joined camera does not record: $(on_b page_text)"
secret=$(fake GET /__fake/pairing | jq -r --arg c "${code_shown/ /}" '.pairings[] | select(.humanCode == $c) | .grantSecret')
[ -n "$secret" ] && [ "$secret" != null ] || fail "the code was not claimed: $(fake GET /__fake/pairing)"

# The panel sees it connected: the slot is the phone's, and the set-up starts with it.
wait_for "exam_js 'return document.querySelector(\"[data-slot=\\\"cam-1\\\"]\").textContent' | grep -qF 'Recording from your phone'" 20 \
  || fail "the exam computer does not see the camera connected: $(exam_text)"
expect_eq "$(exam_js 'return !!document.querySelector(".phone-panel")' | jq -r .ok)" false "the panel once connected"
wait_for "[ \"\$(in_setup button 'Start recording')\" = true ]" 20 || fail "the recording cannot start: $(exam_text)"
# On to the rules, by itself or by its button once the screen records.
wait_for "[ \"\$(exam_route)\" = '#/exam/rules' ] || [ \"\$(in_setup button 'Continue to the rules')\" = true ]" 30 \
  || fail "the set-up did not lead on: $(exam_text)"
expect_exam_route rules 30
wait_for "[ \"\$(slot_state screen)\" = recording ]" 30 || fail "the screen does not record: $(wd_invoke recording_state '{}')"
expect_eq "$(wd_invoke recording_state '{}' | jq -c '.ok.slots[] | select(.id == "cam-1") | .state | [.state, .connected]')" \
  '["paired",true]' "the exam computer's camera slot"

# --- the hand-in ends the joined camera: "exam over" -------------------------------------
start_the_exam
click_when "End exam" "button.btn.danger:not(.dlg-confirm)"
click_when "End exam" ".dlg-confirm"
expect_exam_route aftermath 60
[ "$(portal | jq -r --arg a "$app" '.applications[] | select(.applicationId == $a) | .submitDate')" != null ] \
  || fail "the portal did not take the hand-in"
# Its next heartbeat tells the joined camera the exam is over (one every 30 s).
wait_for "grep -qF \"the server says this borrowed camera's exam is over; finishing\" '$b_log'" 45 \
  || b_fail "the joined camera was not told the exam is over"
on_b wait_for "on_b page_text | grep -qF 'Your recording is saved.'" 60 || b_fail "the joined camera's ending: $(on_b page_text)"
# It was the service's finish, not a leave: the grant stays until the student leaves.
[ -n "$(find "$b/data" -name camera-grant.json)" ] || fail "the joined camera forgot its grant"

# Both streams whole in storage: the exam computer's screen, the joined camera under its grant.
sessions() { fake GET /__fake/uploads | jq -c --arg a "$app" '[.recordingSessions[] | select(.applicationId == $a)]'; }
wait_for "[ \"\$(sessions | jq -c '[.[] | select(.finalized != null) | .slot] | sort')\" = '[\"cam-1\",\"screen\"]' ]" 60 \
  || fail "the recording service did not finalize both: $(sessions)"
expect_whole_streams "$app" 2
starts=$(fake GET /__fake/requests | jq -c '[.[] | select(.method == "POST" and .path == "/api/file/recording/v1/session/start")
  | {slot: (.body | fromjson | .slot), token: ([.headers[] | select(.[0] | ascii_downcase == "x-recording-token") | .[1]] | first)}]')
expect_eq "$(jq -c --arg s "$secret" 'map(select(.slot == "cam-1")) | map(.token == $s) | unique' <<<"$starts")" '[true]' \
  "the joined camera's sessions under the grant"
expect_no_missing_commands
echo ok
