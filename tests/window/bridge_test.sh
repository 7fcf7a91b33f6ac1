#!/usr/bin/env bash
# The command bridge from a real page: answers, raw bytes, both kinds of failure, long tasks,
# events with targets, the content policy, refusal of foreign pages and persistent storage.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/webdriver.sh"
trap 'wd_stop' EXIT

wd_start
# A command held open for far longer than the checks below still completes (started now,
# checked at the end of this launch).
wd_js 'window.longCall = window.__corvantis.invoke("test_wait", {ms: 30000}).then(v => v.waited, e => "failed " + JSON.stringify(e)); return null' >/dev/null
expect_eq "$(wd_js 'return window.__corvantis.label')" '"main"' "window label"
expect_eq "$(wd_invoke host '{}')" '{"ok":{"platform":"linux"}}' "host"
expect_eq "$(wd_invoke app_version '{}' | jq -r .ok.appVersion)" "1.6.8+1" "app_version"
expect_eq "$(wd_invoke clock_offset_ms '{}')" '{"ok":{"offsetMs":0,"synced":false}}' "clock offset before any answer"
expect_eq "$(wd_invoke test_bytes '{}')" '{"ok":{"bytes":[0,1,2,255]}}' "raw bytes"
expect_eq "$(wd_invoke test_text '{}')" '{"ok":"line \"one\"\n\\ été"}' "text as it is"
expect_eq "$(wd_invoke nope '{}')" '{"err":"Command nope not found"}' "unknown command"
expect_eq "$(wd_invoke report_error '{scope: "x"}')" '{"err":"command report_error missing required key message"}' "missing key"
expect_eq "$(wd_invoke test_api_error '{}')" \
  '{"err":{"kind":"server","message":"The service is busy.","retryable":true,"status":503}}' "error record"
expect_eq "$(wd_invoke test_main_thread '{}')" '{"ok":true}' "at-once commands run on the main thread"

# Small commands travel as script messages with a reply; the command scheme answers the same
# commands (bulk answers keep it), with the same checks.
msg() { wd_async "window.webkit.messageHandlers.corvantis.postMessage($1).then(v => done({ok: v}), e => done({err: String(e && e.message || e)}))"; }
expect_eq "$(msg '["host", "{}"]')" '{"ok":"{\"platform\":\"linux\"}"}' "host as a message"
expect_eq "$(msg '["nope", "{}"]')" '{"ok":["fail","\"Command nope not found\""]}' "an unknown command as a message"
expect_eq "$(msg '["report_error", "[1]"]')" '{"ok":["fail","\"the arguments of command report_error are not a JSON object\""]}' "arguments that are no object"
for bad in '"host"' '["host"]' '["host", {}]' '[1, "{}"]' '["host", "{}", "x"]'; do
  expect_eq "$(msg "$bad")" '{"ok":["fail","\"the call could not be read\""]}' "a message that is no call: $bad"
done
expect_eq "$(msg '["test_wait", "{\"ms\": 20}"]')" '{"ok":"{\"mainThread\":false,\"waited\":20}"}' "a task as a message"
expect_eq "$(wd_async 'fetch("ipc://localhost/host", {method: "POST", body: "{}"}).then(r => r.json()).then(done)')" \
  '{"platform":"linux"}' "host over the command scheme"
expect_eq "$(wd_async 'fetch("ipc://localhost/test_text", {method: "POST", body: "{}"}).then(r => r.text()).then(done)')" \
  "$(wd_invoke test_text '{}' | jq -c .ok)" "text answers alike on both paths"
expect_eq "$(msg '["__window/set_title", "{\"title\": 3}"]')" '{"ok":["fail","\"the title must be a string\""]}' "the window's title as a message"
expect_eq "$(wd_invoke test_wait '{ms: 50}')" '{"ok":{"mainThread":false,"waited":50}}' "tasks run on the runtime"

# A call whose window goes away before its answer: the late answer harms nothing.
expect_eq "$(wd_invoke test_open_window '{window: "viewer", address: "corvantis://localhost/viewer.html", bridge: true}')" '{"ok":null}' "a second window"
wait_for "wd_invoke test_eval '{window: \"viewer\", script: \"return typeof window.__corvantis\"}' | grep -q object" 10 \
  || fail "the second window has no page-side interface"
wd_invoke test_eval '{window: "viewer", script: "window.__corvantis.invoke(\"test_wait\", {ms: 1000}); return null"}' >/dev/null
expect_eq "$(wd_invoke test_close '{window: "viewer"}')" '{"ok":null}' "closing the second window"
# Started later on the same runtime, this wait ends after the viewer's call has answered.
wd_invoke test_wait '{ms: 1000}' >/dev/null
expect_eq "$(wd_invoke host '{}')" '{"ok":{"platform":"linux"}}' "host after a call outlived its window"

# Several calls of one task command at once all complete, the long one included.
expect_eq "$(wd_async 'Promise.all([1000, 10, 500].map(ms => window.__corvantis.invoke("test_wait", {ms}))).then(v => done(v.map(x => x.waited)))')" \
  '[1000,10,500]' "concurrent tasks"

# Events: delivered to listeners of this window; a target names the window that hears it.
wd_js 'window.heard = []; window.__corvantis.listen("probe", e => window.heard.push(["any", e.payload])); window.__corvantis.listen("probe", e => window.heard.push(["exam-only", e.payload]), {target: "exam"}); return null' >/dev/null
wd_invoke test_emit '{event: "probe", payload: {n: 1}}' >/dev/null
wd_invoke test_emit '{event: "probe", payload: 2, target: "main"}' >/dev/null
wd_invoke test_emit '{event: "probe", payload: 3, target: "exam"}' >/dev/null
# Events reach a window in the order they were sent: once a last one has arrived, so has any
# earlier one.
wd_js 'window.fenced = false; window.__corvantis.listen("fence", () => { window.fenced = true; }); return null' >/dev/null
wd_invoke test_emit '{event: "fence", payload: null, target: "main"}' >/dev/null
wait_for "wd_js 'return window.fenced' | grep -qx true" 10 || fail "the last event never arrived"
expect_eq "$(wd_js 'return window.heard')" '[["any",{"n":1}],["exam-only",{"n":1}],["any",2]]' "event targets"

# The content policy: an inline script does not run, a connection to another origin is refused.
expect_eq "$(wd_async 'window.inlineRan = false; const s = document.createElement("script"); s.textContent = "window.inlineRan = true"; document.head.appendChild(s); setTimeout(() => done(window.inlineRan), 200);')" \
  false "inline script blocked"
expect_eq "$(wd_async 'fetch("http://127.0.0.1:1/").then(() => done("fetched"), () => done("blocked"))')" '"blocked"' "remote fetch"

# The main window shows only the program's own pages: a foreign page, loaded in it or asked
# for as a new window, is refused, and the window stays on its page.
mkdir -p "$SANDBOX/www"
cat >"$SANDBOX/www/foreign.html" <<'HTML'
<!doctype html><title>Foreign page</title><script>
const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.corvantis;
const through = handler ? "handler" : "no handler";
if (handler) handler.postMessage(["report_error", JSON.stringify({scope: "foreign", message: "forged message"})]);
fetch("ipc://localhost/report_error", {method: "POST", body: JSON.stringify({scope: "foreign", message: "forged line"})})
  .then(r => document.title = through + " answered " + r.status, e => document.title = through + " failed");
</script>
HTML
reserve_port port
python3 -m http.server "$port" --bind 127.0.0.1 --directory "$SANDBOX/www" >/dev/null 2>&1 &
server=$!
wait_for "curl -sf http://127.0.0.1:$port/foreign.html" 10 || fail "no local server"
foreign="http://127.0.0.1:$port/foreign.html"
windows_before=$(wmctrl -l | wc -l)
page() { wd_js 'return [location.href.split("#")[0], window.__mark === true]'; }
own=$(wd_js 'return location.href.split("#")[0]')
wd_js 'window.__mark = true; return null' >/dev/null
# The driver waits for a load that never comes only as long as this.
curl -sf -X POST "$wd_url/session/$wd_session/timeouts" -d '{"pageLoad": 3000}' >/dev/null
wd_navigate "$foreign"
wait_for_log "[main-window] refused navigation to 127.0.0.1"
expect_eq "$(page)" "[$own,true]" "the main window after a foreign navigation"
wd_js "location.href = $(jq -n --arg u "$foreign?link" '$u'); return null" >/dev/null
wait_for "[ \$(grep -cF '[main-window] refused navigation to 127.0.0.1' '$log_file') -ge 2 ]" 10 \
  || fail "a link to a foreign page was not refused"
# A new window, asked for by a link or by a script the student's press starts: a foreign page
# is refused by the filter, and no window opens, not even on one of the program's own pages.
press_cover() {  # address, how: "link" (target _blank) or "open" (window.open)
  wd_js "const a = document.createElement('a'); a.id = 'cover'; a.href = $(jq -n --arg u "$1" '$u'); a.target = '_blank';
    if ('$2' === 'open') a.onclick = (e) => { e.preventDefault(); window.open(a.href); };
    window.pressed = false;
    a.addEventListener('click', () => setTimeout(() => window.__corvantis.invoke('host', {}).then(() => { window.pressed = true; })));
    a.style.cssText = 'position:fixed;inset:0;z-index:2147483647'; document.body.appendChild(a); return null" >/dev/null
  xdotool mousemove --window "$(main_window_id)" 400 400 click 1
  # The press's request reached the program before the command sent after it was answered.
  wait_for "wd_js 'return window.pressed' | grep -qx true" 10 || fail "the press on $1 did not reach the page"
  wd_js "document.getElementById('cover').remove(); return null" >/dev/null
}
press_cover "$foreign?new" link
wait_for "[ \$(grep -cF '[main-window] refused navigation to 127.0.0.1' '$log_file') -ge 3 ]" 10 \
  || fail "a new window with a foreign page was not refused"
press_cover "$foreign?open" open
press_cover "corvantis://localhost/index.html" link
press_cover "corvantis://localhost/index.html" open
expect_eq "$(page)" "[$own,true]" "the main window after the new windows"
expect_eq "$(wmctrl -l | wc -l)" "$windows_before" "windows after the new-window requests"

# A page of another origin (here in a window of the test's own) that calls the bridge runs
# nothing and writes no line.
expect_eq "$(wd_invoke test_open_window "$(jq -n --arg u "$foreign" '{window: "foreign", address: $u}')")" '{"ok":null}' "the test's window"
foreign_title() { wd_invoke test_eval '{window: "foreign", script: "return document.title"}'; }
wait_for "foreign_title | grep -qE 'answered|failed'" 10 || fail "the foreign page's call never ended: $(foreign_title)"
foreign_title | grep -q '"no handler' || fail "a window that shows outside pages has the message handler: $(foreign_title)"
# A window that has the handler never shows a foreign page, whoever asks: the page never runs.
expect_eq "$(wd_invoke test_open_window "$(jq -n --arg u "$foreign?in-settings" '{window: "settings", address: $u, bridge: true}')")" '{"ok":null}' "a settings window on a foreign page"
sleep 2
settings_page() { wd_invoke test_eval '{window: "settings", script: "return [location.href, document.title]"}'; }
settings_page | grep -q 'in-settings' && fail "a window with the message handler showed a foreign page: $(settings_page)"
kill $server 2>/dev/null || true
grep -q "forged line" "$log_file" && fail "a foreign page wrote to the log"
grep -q "forged message" "$log_file" && fail "a foreign page wrote to the log through the message handler"
grep -qF "[webview] refused a command call in the foreign window: the call did not come from the program's own origin" "$log_file" \
  || fail "the refusal was not logged"

expect_eq "$(wd_async 'window.longCall.then(done)')" 30000 "a call held open for half a minute"

# Web storage survives a restart (wd_stop waits until the client has ended).
wd_js 'localStorage.setItem("corvantis.test.v1", "kept"); return null' >/dev/null
wd_stop
wd_start
expect_eq "$(wd_js 'return localStorage.getItem("corvantis.test.v1")')" '"kept"' "storage after restart"
echo ok
