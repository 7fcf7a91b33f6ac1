#!/usr/bin/env bash
# What scripts/run builds can record. Its build steps (scripts/build-client) run on this test's
# own build folder and leave the capture sidecar beside the client; in that folder's build graph
# the client's own build places the sidecar, so a first run that builds nothing but the client
# and the fake has it too. Then the client signs the demo student in and opens the demo exam, and
# its set-up screen shows the screen source live and offers "Start recording".
set -euo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/webdriver.sh"
# A local session with one camera: whatever started this test, the client sees no SSH connection.
unset SSH_CONNECTION SSH_CLIENT SSH_TTY XRDP_SESSION XRDP_SOCKET_PATH
source "$(dirname "$0")/recording.sh"
recording_env
source "$(dirname "$0")/demo.sh"
source "$(dirname "$0")/exam_room.sh"

# The build steps, on the folder that is already built: they build nothing here, so the test
# costs its configure and Ninja's look at the graph. This folder was made by the debug preset,
# so configuring it with that preset and its certificate authority changes none of its settings.
sources=$(cd "$(dirname "$0")/../.." && pwd)
[ "$(setting CMAKE_BUILD_TYPE)" = Debug ] && [ "$(setting CORVANTIS_TESTS)" = ON ] \
  || fail "$build_dir is not a folder of the debug preset"
"$sources/scripts/build-client" debug "$build_dir" "$(dirname "$ca_file")" >"$SANDBOX/build.out" 2>&1 \
  || fail "scripts/build-client failed: $(cat "$SANDBOX/build.out")"
# The folder's programs are already built, so the copy beside the client shows nothing about a
# first build; the graph does: building the client alone reads the sidecar from its cache.
sidecar_source=$(setting CORVANTIS_FFMPEG_DIR)/corvantis-ffmpeg
# Kept in a file first: a grep -q that stops reading at its match would end ninja's writing with
# SIGPIPE, and pipefail would take that for the sidecar being missing.
ninja -C "$build_dir" -t inputs corvantis >"$SANDBOX/inputs" || fail "ninja could not list the client's inputs"
grep -qxF "$sidecar_source" "$SANDBOX/inputs" \
  || fail "building the client alone does not place the sidecar ($sidecar_source) beside it"

wd_start
wait_for_sign_in_form
sign_in_with "$demo_user" "$demo_password"
wait_for_picker
open_demo_exam
click_when "Continue" ".dlg-confirm"
# The screen's preview is a picture only once the sidecar captures the screen.
screen_live() { exam_js 'return !!document.querySelector("[data-slot=screen] .slot-preview img[src]")' | jq -e '.ok == true'; }
wait_for screen_live 60 || fail "the screen source is not live on the set-up screen: $(exam_text)"
click_when "Looks right" '[data-slot="screen"] button' 30
click_when "Looks right" '[data-slot="cam-1"] button' 30
start_offered() {
  exam_js 'return [...document.querySelectorAll(".commit button")].some(b => b.textContent.trim() === "Start recording" && !b.disabled)' |
    jq -e '.ok == true'
}
wait_for start_offered 30 || fail "the set-up screen does not offer Start recording: $(exam_text)"
if exam_text | grep -qF "capture is unavailable"; then fail "the set-up screen reports no capture: $(exam_text)"; fi
echo "ok"
