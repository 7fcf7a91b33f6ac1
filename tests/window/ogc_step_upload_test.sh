#!/usr/bin/env bash
# A group-challenge step's upload in the real client against the local fake: the step screen's
# "Choose file…" opens the real file dialog, the file chosen there goes up with its progress
# events to done, the finished row is forgotten, and the challenge read again lists the file
# as submitted in its step.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/webdriver.sh"
source "$(dirname "$0")/demo.sh"
source "$(dirname "$0")/ogc_files.sh"

challenge=aaaaaaaaaaaaaaaaaaaaaaa1 group=bbbbbbbbbbbbbbbbbbbbbbb1 step=ccccccccccccccccccccccc1
view_path=/api/exam/ogc/student/challenges/$challenge
files=$SANDBOX/files
mkdir -p "$files"
head -c 3000 /dev/urandom >"$files/plan.pdf"
soon=$(date -u -d '+5 days' +%Y-%m-%dT%H:%M:%S.000Z)
fake POST /__fake/ogc -H 'Content-Type: application/json' --data-binary "$(jq -nc --arg c "$challenge" --arg g "$group" \
  --arg s "$step" --arg close "$soon" '{challenge: {
    state: "group_active",
    challenge: {_id: $c, name: "Build a bot", isOpen: true, windowEnd: $close, stepCount: 1},
    group: {_id: $g, name: "The Robots", status: "finalized", members: [{memberId: "m1", displayName: "You", isMe: true}],
            steps: [{_id: $s, order: 1, title: "Plan", state: "open", maxFiles: 1, files: [],
                     can: {upload: true, submit: false}, maxFileBytes: 5242880,
                     allowedTypes: [{key: "pdf", label: "PDF", extensions: [".pdf"]}]}]}}}')" >/dev/null

listen() {
  wd_js 'window.heard = []; window.__corvantis.listen("ogc:progress", x => window.heard.push(x.payload)); return null' >/dev/null
}
states() { wd_js 'return (window.heard || []).filter(p => p.name === "plan.pdf").map(p => p.state).filter((s, i, a) => i === 0 || a[i - 1] !== s)'; }
pick_button() { wd_js 'const b = document.querySelector("[data-testid=ogc-step-pick]"); return b && !b.disabled ? b.textContent.trim() : null' | jq -r .; }
listed_files() { wd_js 'return [...document.querySelectorAll(".ogc-file")].map(f => [f.querySelector(".ogc-file-name").textContent.trim(), f.querySelector(".pill").textContent.trim()])'; }
rows_named() { wd_invoke ogc_uploads '{}' | jq -c '[.ok[] | select(.name == "plan.pdf") | .state]'; }

wd_start
wait_for_sign_in_form
sign_in_with "$demo_user" "$demo_password"
wait_for_picker
enter_olympiad "Brevolt Olympiad"
wd_js "location.hash = '#/group-challenges/$challenge/step/$step'; return null" >/dev/null
wait_for "[ \"\$(pick_button)\" = 'Choose file…' ]" 20 || fail "the step offers no upload: $(page_text)"
listen
reads_before=$(sent GET "$view_path")

# The storage holds the file's part a few seconds, so the upload is still running when the
# window has its focus back from the dialog (a read of the challenge of its own).
fake POST /__fake/storage -H 'Content-Type: application/json' --data-binary \
  "$(jq -nc --arg k "ogc/$group/" '{faults: [{method: "PUT", key: $k, part: 1, times: 1, hangMs: 4000}]}')" >/dev/null

# The button opens the real dialog; the path is typed there as a student would.
pid=$(pgrep -P "$wd_pid" | head -n 1)  # the client itself, started by the driver
before=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | sort || true)
wd_js 'document.querySelector("[data-testid=ogc-step-pick]").click(); return null' >/dev/null
choose_in_dialog "$files/plan.pdf" "$pid" "$before"

wait_for "states | jq -e 'index(\"done\")'" 30 || fail "the upload did not end: $(states) $(wd_invoke ogc_uploads '{}')"
expect_eq "$(states)" '["queued","starting","uploading","completing","done"]' "the upload's progress"
wait_for "[ \"\$(rows_named)\" = '[]' ]" 20 || fail "the finished row was not forgotten: $(rows_named)"
wait_for "[ \"\$(listed_files)\" = '[[\"plan.pdf\",\"Submitted\"]]' ]" 20 \
  || fail "the step does not list the submitted file: $(listed_files) $(page_text)"
# Read once by the upload's own check of the file and again by the step screen after it ended.
[ "$(sent GET "$view_path")" -ge $((reads_before + 2)) ] || fail "the challenge was not read again: $(sent GET "$view_path") reads"
key=$(fake GET /__fake/uploads | jq -r '.ogcFiles[] | select(.name == "plan.pdf") | .key')
expect_eq "$(fake GET "/__fake/storage/object?key=$(jq -rn --arg k "$key" '$k|@uri')" | md5sum | cut -d' ' -f1)" \
  "$(md5sum <"$files/plan.pdf" | cut -d' ' -f1)" "the file in storage"
echo ok
