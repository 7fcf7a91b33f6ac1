#!/usr/bin/env bash
# The provider window in the real client, on a provider that accepts connections and never
# answers: the strip lives in its own script world, a page script cannot report "finished"
# (neither by sending the window to tool.html nor by clicking the strip's button), the
# student's own two presses do; and a window whose provider never answers gets the trouble
# page after the watchdog's time (25 s; this test shortens it), with "blocked" reported once.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/webdriver.sh"

silent_pid=
cleanup() {
  wd_stop
  [ -n "$silent_pid" ] && kill "$silent_pid" 2>/dev/null || true
}
trap cleanup EXIT

# Accepts every connection and never says a word, not even the TLS greeting.
reserve_port silent_port
python3 -c '
import socket, sys, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1]))); s.listen(16)
held = []
while True:
    c, _ = s.accept(); held.append(c)
' "$silent_port" &
silent_pid=$!
provider="https://127.0.0.1:$silent_port/play"

title='CodeCombat — Corvantis'
tool_window_id() { xdotool search --onlyvisible --name "^$title\$" | head -n 1; }
tool_js() { wd_invoke test_eval "$(jq -n --arg s "$1" '{window: "tool", script: $s}')"; }
heard() { wd_js 'return window.heard'; }

wd_start
wd_js 'window.heard = []; for (const e of ["tool:opened", "tool:event", "tool:closed"]) window.__corvantis.listen(e, x => window.heard.push([x.event, x.payload])); return null' >/dev/null

# --- a script of the page cannot hand in ---------------------------------------------------
expect_eq "$(wd_invoke open_provider_window "$(jq -n --arg u "$provider" '{url: $u, provider: "codecombat", strip: {supportCode: "S-1", duringExam: true}}')")" \
  '{"ok":null}' "open"
wait_for tool_window_id 10 || fail "no window titled $title"
# A page in the window sends it to the finish page by itself: not this window's report.
tool_js 'location.href = "corvantis://localhost/tool.html?event=finished"; return null' >/dev/null
wait_for "tool_js 'return location.pathname + document.readyState' | grep -q '/tool.htmlcomplete'" 10 \
  || fail "the window did not load tool.html"
wait_for_log "[tool] ignored a report on tool.html that the strip did not make"
wait_for "tool_js 'return !!document.getElementById(\"__corvantis_bar__\")' | grep -q true" 10 || fail "no strip on the page"
# The strip's objects are out of the page's reach, and its clicks are not the student's.
expect_eq "$(tool_js 'return typeof window.__corvantisBar')" '{"ok":"undefined"}' "strip world"
tool_js 'const b = document.querySelector("#__corvantis_bar__ button:last-of-type"); b.click(); b.click(); b.dispatchEvent(new MouseEvent("click", {bubbles: true})); return b.textContent' >/dev/null
sleep 1
expect_eq "$(tool_js 'return location.search')" '{"ok":"?event=finished"}' "a scripted press goes nowhere"
expect_eq "$(tool_js 'return document.querySelector("#__corvantis_bar__ button:last-of-type").textContent')" \
  '{"ok":"I have finished"}' "a scripted press does not arm the button"
expect_eq "$(heard)" '[["tool:opened","codecombat"]]' "no report from the page's scripts"

# The student's own two presses, as real pointer input, hand in.
id=$(tool_window_id)
geometry=$(xwininfo -id "$id")
win_h=$(awk '/Height:/ {print $2}' <<<"$geometry")
rect=$(tool_js 'const r = document.querySelector("#__corvantis_bar__ button:last-of-type").getBoundingClientRect(); return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2), window.innerHeight]' | jq -c .ok)
x=$(jq '.[0]' <<<"$rect")
y=$(($(jq '.[1]' <<<"$rect") + win_h - $(jq '.[2]' <<<"$rect")))
xdotool mousemove --window "$id" "$x" "$y" click 1
wait_for "tool_js 'return document.querySelector(\"#__corvantis_bar__ button:last-of-type\").textContent' | grep -q 'hand in'" 5 \
  || fail "the first press did not arm the button"
xdotool mousemove --window "$id" "$x" "$y" click 1
wait_for "heard | grep -q tool:closed" 10 || fail "the window did not close: $(heard)"
expect_eq "$(heard)" '[["tool:opened","codecombat"],["tool:event","finished"],["tool:closed",null]]' "hand-in"
expect_eq "$(wd_invoke provider_window_open '{}')" '{"ok":false}' "window gone"

# --- a provider that never answers --------------------------------------------------------
wd_js 'window.heard = []; return null' >/dev/null
expect_eq "$(wd_invoke test_provider_watchdog '{ms: 3000}')" '{"ok":null}' "a shorter watchdog"
expect_eq "$(wd_invoke open_provider_window "$(jq -n --arg u "$provider" '{url: $u, provider: "codecombat", strip: {supportCode: "S-1"}}')")" \
  '{"ok":null}' "second open"
wait_for "heard | grep -q tool:event" 20 || fail "no trouble page after the watchdog's time: $(heard)"
sleep 2
expect_eq "$(heard)" '[["tool:opened","codecombat"],["tool:event","blocked"]]' "blocked once"
expect_eq "$(grep -c "the provider's page never loaded; showing the trouble page" "$log_file")" 1 "watchdog once"
expect_eq "$(tool_js 'return [location.pathname, new URLSearchParams(location.search).get("code"), document.getElementById("head").textContent]' | jq -c .ok)" \
  '["/tool.html","S-1","This did not open"]' "trouble page"
expect_eq "$(wd_invoke provider_window_open '{}')" '{"ok":true}' "a blocked window stays open"
expect_eq "$(wd_invoke close_provider_window '{}')" '{"ok":null}' "close"
wait_for "heard | grep -q tool:closed" 10 || fail "no tool:closed"
echo "provider window: ok"
