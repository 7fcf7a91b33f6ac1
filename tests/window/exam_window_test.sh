#!/usr/bin/env bash
# The exam window from the desk page: one window with its title, size, minimum size and
# address, the desk hidden meanwhile, the events in order, the navigation filter, the
# hardened web view and the permission gate.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/webdriver.sh"
source "$(dirname "$0")/exam.sh"
trap 'wd_stop' EXIT


wd_start
wd_js 'window.heard = []; for (const e of ["exam:opened", "exam:closed", "exam:close-requested"]) window.__corvantis.listen(e, x => window.heard.push([x.event, x.payload])); return null' >/dev/null

expect_eq "$(wd_invoke open_exam_window '{applicationId: "a b/ü-._~9", organization: "Org&1"}')" '{"ok":null}' "open"
wait_for exam_window_id || fail "no exam window titled $exam_title"
id=$(exam_window_id)
geometry=$(xwininfo -id "$id")
expect_eq "$(awk '/Width:/ {print $2}' <<<"$geometry")x$(awk '/Height:/ {print $2}' <<<"$geometry")" 1180x800 "exam window size"
xprop -id "$id" WM_NORMAL_HINTS | grep -q "minimum size: 1024 by 720" || fail "exam minimum size is not 1024x720"
wait_for "! xdotool search --onlyvisible --name '^Corvantis\$'" 5 || fail "the desk stayed visible"
wait_for_exam_page
expect_eq "$(exam_js 'return location.href')" \
  '{"ok":"corvantis://localhost/index.html#/exam/readiness?application=a%20b%2F%C3%BC-._~9&organization=Org%261"}' "exam address"
expect_eq "$(exam_js 'return window.__corvantis.label')" '{"ok":"exam"}' "exam page interface"
expect_eq "$(wd_js 'return window.heard')" '[["exam:opened",{"applicationId":"a b/ü-._~9","organization":"Org&1"}]]' "exam:opened"

# The exam window's own menu (Edit only) and its hardened view; the desk's view is as it was.
facts=$(wd_invoke test_window_facts '{window: "exam"}')
expect_eq "$(jq -c '.ok | [.ownMenu, .showsAppMenu]' <<<"$facts")" '[["Edit"],false]' "exam menu"
expect_eq "$(jq -c '.ok.view | [.developerExtras, .backForwardGestures, .contextMenu, .pinchZoom]' <<<"$facts")" \
  '[false,false,false,false]' "exam view hardened"
expect_eq "$(wd_invoke test_window_facts '{window: "main"}' | jq -c '.ok.view | [.contextMenu, .pinchZoom]')" \
  '[true,true]' "desk view not hardened"

# A second open only focuses the window: no second window, no event, the desk stays hidden.
expect_eq "$(wd_invoke open_exam_window '{applicationId: "other", organization: "x", route: "room"}')" '{"ok":null}' "second open"
sleep 0.3
expect_eq "$(xdotool search --name "^$exam_title\$" | wc -l)" 1 "one exam window"
expect_eq "$(wd_invoke exam_window_open '{}')" '{"ok":true}' "exam_window_open"
expect_eq "$(wd_invoke focus_exam_window '{}')" '{"ok":true}' "focus_exam_window"
expect_eq "$(wd_js 'return window.heard.length')" 1 "no event for the second open"

# The navigation filter keeps the window on the packaged pages and logs only the host.
exam_js 'const a = document.createElement("a"); a.href = "https://student:pw@example.org:8443/secret/path?token=x"; document.body.appendChild(a); a.click(); return null' >/dev/null
wait_for_log "[exam-window] refused navigation to example.org"
grep -q "secret/path" "$log_file" && fail "the refused address's path was logged"
expect_eq "$(exam_js 'return location.href.startsWith("corvantis://localhost/")')" '{"ok":true}' "still on own page"

# Page loads: committed and finished, once each per load, with the new address.
wd_invoke test_watch_loads '{window: "exam"}' >/dev/null
exam_js 'location.href = "corvantis://localhost/index.html?load=2#/exam/room"; return null' >/dev/null
wait_for "wd_invoke test_page_loads '{window: \"exam\"}' | grep -q finished" 10 || fail "no finished load"
expect_eq "$(wd_invoke test_page_loads '{window: "exam"}')" \
  '{"ok":[["committed","corvantis://localhost/index.html?load=2#/exam/room"],["finished","corvantis://localhost/index.html?load=2#/exam/room"]]}' "page loads"

# Closing through the window manager: the desk comes back and hears exam:closed.
# (The page's own title may have replaced the window's first one by now; the id stays.)
wmctrl -i -c "$id"
wait_for "! xwininfo -id $id" 10 || fail "the exam window did not close"
wait_for "xdotool search --onlyvisible --name '^Corvantis\$'" 10 || fail "the desk did not come back"
wait_for "wd_js 'return window.heard.length' | grep -qx 2" 5 || fail "no exam:closed"
expect_eq "$(wd_js 'return window.heard[1]')" '["exam:closed",{"recording":false}]' "exam:closed"
expect_eq "$(wd_invoke exam_window_open '{}')" '{"ok":false}' "no exam window"
expect_eq "$(wd_invoke focus_exam_window '{}')" '{"ok":false}' "nothing to focus"
expect_eq "$(wd_invoke close_exam_window '{}')" '{"ok":true}' "close with no exam window"

# The route "room" only for exactly "room".
wd_invoke open_exam_window '{applicationId: "A", organization: "", route: "room"}' >/dev/null
wait_for exam_window_id || fail "no second exam window"
id=$(exam_window_id)
wait_for_exam_page
expect_eq "$(exam_js 'return location.hash')" '{"ok":"#/exam/room?application=A&organization="}' "room route"
expect_eq "$(wd_invoke close_exam_window '{}')" '{"ok":true}' "close_exam_window"
wait_for "! xwininfo -id $id" 10 || fail "close_exam_window left the window"

# The permission gate: a required item not granted refuses; an unreadable gate is closed.
sentence="A permission this exam needs is missing. Open Corvantis' first screen and grant it, then try again."
wd_invoke test_fake_permissions '{items: [{id: "camera", required: true, state: "denied"}, {id: "notifications", required: false, state: "denied"}]}' >/dev/null
expect_eq "$(wd_invoke open_exam_window '{applicationId: "A", organization: "o"}')" "$(jq -cn --arg s "$sentence" '{err: $s}')" "gate closed"
wd_invoke test_fake_permissions '{unreadable: "the probe broke"}' >/dev/null
expect_eq "$(wd_invoke open_exam_window '{applicationId: "A", organization: "o"}' | jq -r .err)" "$sentence" "gate unreadable"
wait_for_log "[permissions] gate unreadable, treated as closed: the probe broke"
expect_eq "$(wd_invoke exam_window_open '{}')" '{"ok":false}' "a closed gate opened a window"
expect_eq "$(wd_invoke open_exam_window '{organization: "o"}')" '{"err":"command open_exam_window missing required key applicationId"}' "missing argument"
echo ok
