#!/usr/bin/env bash
# Quitting from the desk while a recording still sends and no exam window is open: the desk
# asks about the recording, and a group-challenge upload begins during the few seconds the
# recording takes to finish (the storage stalls every part). The exit that ends the finish is
# refused for the upload; its question is then the top element of the desk, with no
# "Closing…" over it and the focus on "Keep uploading", and answering it ends the program with
# status 0.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/recording.sh"
source "$(dirname "$0")/ogc_files.sh"

part_bytes=16384
recording_services_start
recording_env
note_exits
wd_start
sign_in_and_enter

# The file is picked first: the real file dialog takes longer than the finish does.
head -c 2000 /dev/urandom >"$SANDBOX/report.pdf"
handle=$(pick "$SANDBOX/report.pdf")

prepare_and_start app-desk-quit
key=$(fake GET /__fake/uploads | jq -r '[.recordingSessions[] | select(.applicationId == "app-desk-quit")][0].key')
wait_for "[ \"\$(parts_stored '$key')\" -ge 1 ]" 60 || fail "no part of the recording reached the storage"
# From now on every part stalls: the recording's finish takes its whole bound, and the upload
# is still running when the exit comes.
fake POST /__fake/storage -H 'Content-Type: application/json' \
  --data-binary '{"faults": [{"method": "PUT", "times": 100000, "hangMs": 30000}]}' >/dev/null

desk_dialogs() { wd_js 'return [...document.querySelectorAll("[role=alertdialog]")].map(d => d.textContent)'; }
desk_click() {
  wd_js "const b = [...document.querySelectorAll('.dlg button')].find(b => b.textContent.trim() === $(jq -n --arg t "$1" '$t'));
    if (!b) return false; b.click(); return true"
}
activate quit
wait_for "desk_dialogs | grep -qF 'Your exam recording is still sending'" 10 || fail "the desk does not ask about the recording: $(desk_dialogs)"
[ "$(desk_click "Quit anyway")" = true ] || fail "no Quit anyway on the desk: $(desk_dialogs)"
started=$(wd_invoke ogc_upload_start "$(jq -nc --arg h "$handle" --arg g b00000000000000000000001 \
  '{handle: $h, challengeId: "aaaaaaaaaaaaaaaaaaaaaaaa", groupId: $g, stepId: "cccccccccccccccccccccccc"}')")
jq -e '.ok.state == "queued"' <<<"$started" >/dev/null || fail "ogc_upload_start: $started"

wait_for_log "[quit] quitting with" 20
wait_for_log "[quit] refused while a group-challenge upload is running"
wait_for "desk_dialogs | grep -qF 'A file is still uploading'" 10 || fail "the desk does not ask about the upload: $(desk_dialogs)"
# Let the page settle: a "Closing…" left behind would stay over the question for good.
sleep 1
expect_eq "$(desk_dialogs | jq -c 'map(test("Closing…"))')" '[false]' "the desk's dialogs"
top=$(wd_js 'const d = [...document.querySelectorAll("[role=alertdialog]")].find(d => d.textContent.includes("A file is still uploading"));
  const r = d.getBoundingClientRect();
  const at = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
  return { top: d.contains(at), focus: document.activeElement ? document.activeElement.textContent.trim() : null }')
expect_eq "$top" '{"focus":"Keep uploading","top":true}' "the upload question"
[ ! -s "$SANDBOX/exit-status" ] || fail "the client ended with the question open: $(cat "$SANDBOX/exit-status")"

desk_click "Quit anyway" >/dev/null || true
wait_for "[ -s '$SANDBOX/exit-status' ]" 30 || fail "the client did not quit: $(desk_dialogs)"
expect_eq "$(cat "$SANDBOX/exit-status")" 0 "the client's end (its error output: $(tail -c 2000 "$SANDBOX/client.err" 2>/dev/null))"
grep -qF "[quit] quit confirmed while uploading; uploads cancelled" "$log_file" || fail "the upload was not cancelled: $(grep -F '[quit]' "$log_file")"
echo ok
