#!/usr/bin/env bash
# Group-challenge uploads in the real client against the standalone fake services and a real
# keyring: files are picked in the real file dialog; `ogc_uploads` answers; a new upload moves
# its rows in order; Quit is refused with "ogc:quit-requested" while uploads run; the client
# killed -9 mid-upload comes back with the uploads paused, and a resume sends only the parts
# the service lacks; a group-challenge PDF opens in the viewer; sign-out aborts the ledger's
# uploads and removes "ogc-uploads.json"; cancel-all-and-quit exits 0 within its bound.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/webdriver.sh"
source "$(dirname "$0")/services.sh"
source "$(dirname "$0")/ogc_files.sh"

cleanup() {
  wd_stop
  services_stop
}
trap cleanup EXIT
services_start

# The client runs under a wrapper that notes its exit status.
real_bin=$CORVANTIS_BIN
CORVANTIS_BIN=$SANDBOX/corvantis-noting-exit
printf '#!/bin/sh\n"%s" "$@"\necho $? > "%s/exit-status"\n' "$real_bin" "$SANDBOX" >"$CORVANTIS_BIN"
chmod +x "$CORVANTIS_BIN"

ledger=$XDG_DATA_HOME/org.selvane.corvantis.desktop/ogc-uploads.json
base=/api/exam/ogc
challenge=aaaaaaaaaaaaaaaaaaaaaaaa step=cccccccccccccccccccccccc
# One group per upload, so that a storage fault can aim at one upload's object.
group_small=b00000000000000000000001 group_essay=b00000000000000000000002
group_notes=b00000000000000000000003 group_last=b00000000000000000000004
mib=1048576
id_doc=d00000000000000000000009

# The files: one small, one of three parts (5, 5 and 1 MiB), one of a single part.
files=$SANDBOX/files
mkdir -p "$files"
head -c 100 /dev/urandom >"$files/small.pdf"
head -c $((11 * mib)) /dev/urandom >"$files/essay.pdf"
head -c 2000 /dev/urandom >"$files/notes.pdf"
head -c 300 /dev/urandom >"$files/last.pdf"

file_id_of() { jq -r --arg n "$1" '[.[] | select(.name == $n)][0].fileId' "$ledger"; }
object_key_of() { fake GET /__fake/uploads | jq -r --arg id "$1" '.ogcFiles[] | select(.fileId == $id) | .key'; }
object_md5() { fake GET "/__fake/storage/object?key=$(jq -rn --arg k "$1" '$k|@uri')" | md5sum | cut -d' ' -f1; }
# The statuses storage answered to the PUTs of one part of an object, in order (0: closed).
part_puts() {
  fake GET /__fake/storage/requests | jq -c --arg k "$1" --argjson p "$2" '[.[] | select(.method == "PUT" and .key == $k and .part == $p) | .status]'
}

listen() {
  wd_js 'window.heard = []; for (const e of ["ogc:progress", "ogc:quit-requested"]) window.__corvantis.listen(e, x => window.heard.push([x.event, x.payload])); return null' >/dev/null
}
# The states an upload's rows went through, repeats folded.
states_of() {
  wd_js "return (window.heard || []).filter(h => h[0] === 'ogc:progress' && h[1].fileId === '$1').map(h => h[1].state).filter((s, i, a) => i === 0 || a[i - 1] !== s)"
}
# The states of the rows of a row id (the rows before the fileId is known have none).
states_of_row() {
  wd_js "return (window.heard || []).filter(h => h[0] === 'ogc:progress' && h[1].id === '$1').map(h => h[1].state).filter((s, i, a) => i === 0 || a[i - 1] !== s)"
}
row_state() { wd_invoke ogc_uploads '{}' | jq -r --arg id "$1" '[.ok[] | select(.fileId == $id)] | last | .state'; }

sign_in() {
  local answer
  answer=$(wd_invoke sign_in "$(jq -nc --arg u "$demo_user" --arg p "$demo_password" '{username: $u, password: $p, remember: true}')")
  jq -e 'has("ok")' <<<"$answer" >/dev/null || fail "sign_in: $answer"
  answer=$(wd_invoke enter_olympiad '{organization: "brevolt"}')
  jq -e 'has("ok")' <<<"$answer" >/dev/null || fail "enter_olympiad: $answer"
}

start_upload() {  # group, handle -> the row's id
  local answer
  answer=$(wd_invoke ogc_upload_start "$(jq -nc --arg h "$2" --arg c "$challenge" --arg g "$1" --arg s "$step" \
    '{handle: $h, challengeId: $c, groupId: $g, stepId: $s}')")
  jq -e '.ok.state == "queued"' <<<"$answer" >/dev/null || fail "ogc_upload_start: $answer"
  jq -r .ok.id <<<"$answer"
}

# --- first start: uploads, a refused Quit, then the client is killed mid-upload --------------
wd_start
sign_in
listen
expect_eq "$(wd_invoke ogc_uploads '{}')" '{"ok":[]}' "ogc_uploads with nothing uploaded"

# A new upload moves its rows in order, and storage holds the file.
row=$(start_upload $group_small "$(pick "$files/small.pdf")")
wait_for "wd_invoke ogc_uploads '{}' | jq -e --arg r $row '.ok[] | select(.id == \$r and .state == \"done\")'" 30 \
  || fail "the small upload did not end: $(wd_invoke ogc_uploads '{}')"
expect_eq "$(states_of_row "$row")" '["queued","starting","uploading","completing","done"]' "the rows of a new upload"
id_small=$(wd_invoke ogc_uploads '{}' | jq -r --arg r "$row" '.ok[] | select(.id == $r) | .fileId')
expect_eq "$(object_md5 "$(object_key_of "$id_small")")" "$(md5sum <"$files/small.pdf" | cut -d' ' -f1)" "the small file in storage"

# Two uploads held at a part: part 2 of the essay and the only part of the notes.
hold_part $group_essay 2
hold_part $group_notes 1
start_upload $group_essay "$(pick "$files/essay.pdf")" >/dev/null
wait_for "[ -f '$ledger' ]" 20 || fail "the essay's upload was not recorded"
start_upload $group_notes "$(pick "$files/notes.pdf")" >/dev/null
wait_for "[ \$(jq length '$ledger') = 2 ]" 20 || fail "the ledger does not hold both uploads"
id_essay=$(file_id_of essay.pdf) id_notes=$(file_id_of notes.pdf)
key_essay=$(object_key_of "$id_essay")
wait_for "[ \"\$(part_puts $key_essay 1)\" = '[200]' ] && [ \"\$(part_puts $key_essay 3)\" = '[200]' ]" 30 \
  || fail "the essay's parts 1 and 3 were not stored: $(fake GET /__fake/storage/requests)"

# Quit is refused and the desk is asked, naming the running uploads.
gdbus call --session --dest org.selvane.corvantis.desktop --object-path /org/selvane/corvantis/desktop \
  --method org.gtk.Actions.Activate quit "[]" "{}" >/dev/null
wait_for_log "[quit] refused while a group-challenge upload is running"
wait_for "wd_js 'return window.heard.filter(h => h[0] === \"ogc:quit-requested\").length' | grep -qx 1" 10 || fail "no ogc:quit-requested"
expect_eq "$(wd_js 'return window.heard.filter(h => h[0] === "ogc:quit-requested").map(h => h[1])')" \
  '[{"names":["essay.pdf","notes.pdf"]}]' "ogc:quit-requested"
[ -n "$(client_pid)" ] || fail "the client quit with uploads running"

# The client dies where it stands, part 2 of the essay in flight.
kill -9 "$(client_pid)"
wait_for "[ -s '$SANDBOX/exit-status' ]" 10 || fail "the client did not die"
wd_stop
rm -f "$SANDBOX/exit-status"
expect_eq "$(jq -c '[.[].name]' "$ledger")" '["essay.pdf","notes.pdf"]' "the ledger after the kill"

# --- second start: both come back paused; the essay resumes with the part storage lacks ------
reserve_port wd_port
wd_url=http://127.0.0.1:$wd_port
wd_start
sign_in
listen
listed=$(wd_invoke ogc_uploads '{}')
expect_eq "$(jq -c '[.ok[] | [.id, .state, .resumable, .name]]' <<<"$listed")" \
  "[[\"$id_essay\",\"paused\",true,\"essay.pdf\"],[\"$id_notes\",\"paused\",true,\"notes.pdf\"]]" "the rows after the restart"
resumed=$(wd_invoke ogc_upload_resume "{fileId: \"$id_essay\"}")
jq -e '.ok.state == "queued"' <<<"$resumed" >/dev/null || fail "ogc_upload_resume: $resumed"
wait_for "[ \"\$(row_state $id_essay)\" = done ]" 30 || fail "the resumed upload did not end: $(wd_invoke ogc_uploads '{}')"
expect_eq "$(states_of "$id_essay")" '["queued","uploading","completing","done"]' "the rows of a resumed upload"
expect_eq "$(part_puts "$key_essay" 1)$(part_puts "$key_essay" 2)$(part_puts "$key_essay" 3)" '[200][0,200][200]' \
  "the essay's PUTs: only the part storage lacked was sent again"
expect_eq "$(object_md5 "$key_essay")" "$(md5sum <"$files/essay.pdf" | cut -d' ' -f1)" "the assembled essay"
expect_eq "$(jq -c '[.[].name]' "$ledger")" '["notes.pdf"]' "the ledger after the resume"

# --- a group-challenge PDF opens in the viewer ---------------------------------------------
printf '%s\n' '%PDF-1.4' '1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj' \
  '2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj' \
  '3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]>>endobj' 'trailer<</Root 1 0 R>>' '%%EOF' >"$files/report.pdf"
fake_routes "$(jq -nc --arg b "$base" --arg id "$id_doc" --arg u "https://$svo_host/s3/report.pdf" --rawfile pdf "$files/report.pdf" '[
  {method: "GET", path: "\($b)/files/\($id)/download-url", json: {url: $u, fileName: "report.pdf", mimeType: "application/pdf"}},
  {method: "GET", path: "/s3/report.pdf", text: $pdf, contentType: "application/pdf"}]')"
opened=$(wd_invoke open_document_viewer "{source: {kind: \"ogc\", fileId: \"$id_doc\"}, title: \"Team report\", saveName: \"report.pdf\"}")
expect_eq "$opened" '{"ok":null}' "open_document_viewer"
wait_for "xdotool search --onlyvisible --name 'Team report'" 20 || fail "no viewer window"
viewer_js() { wd_invoke test_eval "$(jq -nc --arg s "$1" '{window: "viewer", script: $s}')"; }
wait_for "viewer_js 'return !!document.querySelector(\"canvas\")' | grep -q true" 20 \
  || fail "the viewer showed no page: $(viewer_js 'return document.body.innerText')"
expect_eq "$(sent GET /s3/report.pdf)" 1 "the document's download"

# --- sign-out aborts what the ledger holds and removes it ------------------------------------
signed_out=$(wd_invoke sign_out '{}')
jq -e 'has("ok")' <<<"$signed_out" >/dev/null || fail "sign_out: $signed_out"
expect_eq "$(sent POST $base/uploads/$id_notes/abort)" 1 "the abort of the ledger's upload"
expect_eq "$(fake GET /__fake/uploads | jq -r --arg id "$id_notes" '.ogcFiles[] | select(.fileId == $id) | .status')" aborted "the service's upload"
[ ! -e "$ledger" ] || fail "the ledger outlived sign-out: $(cat "$ledger")"
expect_eq "$(wd_invoke ogc_uploads '{}' | jq -c '[.ok[] | select(.state == "paused")]')" '[]' "paused rows after sign-out"

# --- cancel-all-and-quit exits 0 within its bound -------------------------------------------
sign_in
hold_part $group_last 1
start_upload $group_last "$(pick "$files/last.pdf")" >/dev/null
wait_for "[ -f '$ledger' ]" 20 || fail "the last upload was not recorded"
id_last=$(file_id_of last.pdf)
t0=$(date +%s%N)
# Called from the page without waiting: the client ends before it could answer.
wd_js 'window.__corvantis.invoke("ogc_cancel_all_and_quit", {}); return null' >/dev/null
wait_for "[ -s '$SANDBOX/exit-status' ]" 15 || fail "the client did not exit after cancel-all-and-quit"
took_ms=$((($(date +%s%N) - t0) / 1000000))
expect_eq "$(cat "$SANDBOX/exit-status")" 0 "the exit status"
[ "$took_ms" -lt 6000 ] || fail "cancel-all-and-quit took $took_ms ms"
grep -qF "[quit] quit confirmed while uploading; uploads cancelled" "$log_file" || fail "no quit line"
expect_eq "$(sent POST $base/uploads/$id_last/abort)" 1 "the abort of the running upload"
expect_eq "$(fake GET /__fake/uploads | jq -r --arg id "$id_last" '.ogcFiles[] | select(.fileId == $id) | .status')" aborted "the service's upload"
echo ok
