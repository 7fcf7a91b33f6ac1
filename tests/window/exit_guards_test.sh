#!/usr/bin/env bash
# The exit and close guards with stand-ins for the recording engine, the group-challenge
# uploads and the exam log: the menu's Quit, the program's own exit request and the desk's
# close are refused and the right page is asked; with no window left the recording is
# finished first and the program then exits, after the exam log marked a clean exit.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/webdriver.sh"
source "$(dirname "$0")/exam.sh"
trap 'wd_stop' EXIT

program_running() { pgrep -P "$wd_pid" >/dev/null; }
heard() { wd_js 'return window.heard'; }
listen_script='window.heard = []; for (const e of ["ogc:quit-requested", "recording:quit-requested", "app:focused", "exam:close-requested"]) window.__corvantis.listen(e, x => window.heard.push([x.event, x.payload])); return null'

wd_start
main=$(main_window_id)
wd_js "$listen_script" >/dev/null
wd_invoke test_fake_exam_log '{closeDelayMs: 600}' >/dev/null

# The desk gaining the focus tells its page; the exam window's focus tells nothing.
wd_invoke open_exam_window '{applicationId: "A", organization: "o"}' >/dev/null
wait_for exam_window_id || fail "no exam window"
wd_invoke close_exam_window '{}' >/dev/null
wait_for "heard | grep -q app:focused" 10 || fail "no app:focused: $(heard)"
expect_eq "$(heard)" '[["app:focused",null]]' "app:focused only"

# Running uploads: Quit and the desk's close are refused and the desk is asked.
wd_js 'window.heard = []; return null' >/dev/null
wd_invoke test_fake_uploads '{running: true, names: ["essay.pdf", "video.mp4"]}' >/dev/null
activate quit
wait_for_log "[quit] refused while a group-challenge upload is running"
wmctrl -i -c "$main"
# The desk hears of the close it refused (after the Quit's question).
wait_for "[ \"\$(heard | jq '[.[] | select(.[0] == \"ogc:quit-requested\")] | length')\" -ge 2 ]" 10 \
  || fail "the desk's close was not asked about: $(heard)"
program_running || fail "the program ended with uploads running"
xwininfo -id "$main" >/dev/null 2>&1 || fail "the desk closed with uploads running"
expect_eq "$(heard | jq -c '[.[] | select(.[0] == "ogc:quit-requested")]')" \
  '[["ogc:quit-requested",{"names":["essay.pdf","video.mp4"]}],["ogc:quit-requested",{"names":["essay.pdf","video.mp4"]}]]' "ogc:quit-requested"
wd_invoke test_fake_uploads '{running: false}' >/dev/null

# A started recording without an exam window: the desk is asked.
wd_js 'window.heard = []; return null' >/dev/null
wd_invoke test_fake_recorder '{started: true}' >/dev/null
activate quit
wait_for_log "[quit] refused while a recording is still open or finishing"
wmctrl -i -c "$main"
wait_for_log "[quit] desk close refused while a recording is still finishing"
program_running || fail "the program ended while recording"
expect_eq "$(heard | jq -c '[.[] | select(.[0] == "recording:quit-requested")]')" \
  '[["recording:quit-requested",null],["recording:quit-requested",null]]' "recording:quit-requested"

# With the exam window open, the exam page is asked instead.
wd_invoke open_exam_window '{applicationId: "A", organization: "o"}' >/dev/null
wait_for exam_window_id || fail "no exam window"
exam=$(exam_window_id)
wait_for_exam_page
exam_js "$listen_script" >/dev/null
wd_invoke test_request_exit '{}' >/dev/null
activate quit
wmctrl -i -c "$exam"
expect_eq "$(wd_invoke close_exam_window '{}')" '{"ok":false}' "close_exam_window while recording"
wait_for "[ \"\$(exam_js 'return window.heard.length')\" = '{\"ok\":4}' ]" 10 || fail "the exam page heard $(exam_js 'return window.heard')"
xwininfo -id "$exam" >/dev/null 2>&1 || fail "the exam window closed while recording"
expect_eq "$(exam_js 'return window.heard')" \
  '{"ok":[["exam:close-requested",{"quit":true}],["exam:close-requested",{"quit":true}],["exam:close-requested",null],["exam:close-requested",null]]}' "exam:close-requested"

# The desk may close while the exam window is open. Then, from the exam page: the recording
# is no longer started but still finishing, and the exam window goes. With no window left
# the recording is finished (the stand-in needs 1.5 s) and the program exits by itself.
exam_js 'setTimeout(async () => { await window.__corvantis.invoke("test_fake_recorder", {started: false, busy: true, finishAfterQuitMs: 1500}); await window.__corvantis.invoke("close_exam_window"); }, 1500); return null' >/dev/null
wd_invoke test_close '{window: "main"}' >/dev/null || true  # (hidden: the window manager cannot close it)
wait_for "! xwininfo -id $main" 5 || fail "the desk did not close while the exam window was open"
wait_for_log "[quit] no window left to ask in; finishing the recording, then quitting"
program_running || fail "the program did not wait for the recording"
wait_for_log "[test] recorder: finished" 10
wait_for "! program_running" 10 || fail "the program did not exit after the recording finished"
wait_for_log "[quit] quitting with 0 finish(es) in flight; what is left on disk is sent at the next launch"
grep -qF "[test] exam log: the exam window's wills marked clean" "$log_file" || fail "the window's wills were not marked"
grep -qF "[test] exam log: this launch's wills marked as a clean exit" "$log_file" || fail "the clean exit was not written before the end"
echo ok
