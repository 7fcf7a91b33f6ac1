#!/usr/bin/env bash
# Notifications held through an exam wait for the recording engine in the real client: a new
# row found while a window "exam" is open is held; once that window has gone while the screen
# still records, the rows keep waiting ("still finalising"), and nothing is raised however
# often the task looks; once the recording is finished they are raised, without the
# "raised anyway" wording of the cap.
#
# The exam window itself refuses to close while a recording runs, so a plain window under its
# label stands in for it: the task asks only whether a window "exam" exists.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/recording.sh"
need_sidecar

list=/api/statics/push-notification/my
held_line="1 new row(s) held until the exam window has gone and the recording engine is finished with it"
waiting_line="the exam is over, but the recording engine is still finalising: "
raised_line="the exam is over: 1 row(s) held back, "
anyway=" (raised anyway: the recording engine has been finalising past the cap)"
# What the task logs when it lets held rows go, or raises them.
let_go() { grep -E "\[notify\] (the exam is over: |raised the notifications held|could not raise the notifications held)" "$log_file" || true; }
# Wakes the task and waits until that look has asked for the list.
look() {
  local before
  before=$(sent GET "$list")
  wd_invoke notify_start '{}' >/dev/null
  wait_for "[ \"\$(sent GET '$list')\" -gt $before ]" 20 || fail "the woken task did not ask for the list"
}

recording_services_start
wd_start
sign_in_and_enter

# The first look for the student stamps the baseline over the demo's empty list.
look
wait_for_log "[notify] first look for "

# A row later than the baseline, while the stand-in exam window is open: held.
created=$(date -u -d '+10 minutes' +%Y-%m-%dT%H:%M:%S.000Z)
fake_routes "$(jq -nc --arg p "$list" --arg t "$created" \
  '[{path: $p, json: {result: [{_id: "n-held", title: "Results are out", short: "See your scores", createdAt: $t}], total: 1}}]')"
expect_eq "$(wd_invoke test_open_window '{window: "exam", address: "about:blank"}')" '{"ok":null}' "the exam window"
look
wait_for_log "[notify] $held_line"

# The screen records (no camera here); then the exam window goes while it still records.
prepared=$(wd_invoke recording_prepare '{applicationId: "app-notify", organization: "fonmarra", cameraCount: 1}')
jq -e '[.ok.slots[].id] == ["cam-1", "screen"]' <<<"$prepared" >/dev/null || fail "recording_prepare: $prepared"
wd_invoke recording_skip '{slot: "cam-1"}' | jq -e 'has("ok")' >/dev/null || fail "could not skip the camera"
started=$(wd_invoke recording_start '{}')
jq -e '.ok.running == true' <<<"$started" >/dev/null || fail "recording_start: $started"
wait_for "[ \"\$(slot_state screen)\" = recording ]" 30 || fail "the screen did not record: $(wd_invoke recording_state '{}')"
expect_eq "$(wd_invoke test_close '{window: "exam"}')" '{"ok":null}' "closing the exam window"
wait_for "wd_invoke test_window_facts '{window: \"exam\"}' | jq -e 'has(\"err\")'" 10 || fail "the exam window stayed"

# The looks after it, a woken one among them, hold the rows while the recording runs.
wait_for_log "[notify] $waiting_line"
look
[ -z "$(let_go)" ] || fail "held rows let go while the recording runs: $(let_go)"
expect_eq "$(slot_state screen)" recording "the screen after the looks"

# Finished: the next look raises them, and not as past the cap.
finished=$(wd_invoke recording_finish '{kind: "hand-in"}')
jq -e '.ok | has("screen")' <<<"$finished" >/dev/null || fail "recording_finish: $finished"
look
wait_for_log "[notify] $raised_line"
grep -F "[notify] $raised_line" "$log_file" | grep -qF "$anyway" && fail "raised as past the cap: $(let_go)"
expect_eq "$(grep -cF "[notify] $raised_line" "$log_file")" 1 "the held rows let go once"
echo ok
